#ifndef ZOR_LORA_SERIAL_LINE_H
#define ZOR_LORA_SERIAL_LINE_H

// Raw line set-up of a serial port: character size, parity, stop bits, raw
// mode, 15 s read timing. CZorLoraSerial::SetParity of the gateway and of the
// console tool both run this one routine on their own descriptor; it lives on
// its own so that the tool can link it without the gateway's port class.
// Returns 0, or -1 with the line left unchanged.
int SerialLineSetParity(int fd, int databits, int stopbits, int parity);

struct termios;
// The settings part of it on a termios record: 0, or -1 after the error text
// with the record in an unspecified state.
int SerialLineApplyParity(struct termios *options, int databits, int stopbits, int parity);
// Raw mode and the read timing, applied after the pending input is flushed.
void SerialLineApplyRaw(struct termios *options);

#endif
