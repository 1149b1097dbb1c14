#ifndef ZOR_UTIL_SERIAL_LINE_H
#define ZOR_UTIL_SERIAL_LINE_H

// Raw line set-up of a serial port: character size, parity, stop bits, raw
// mode, 15 s read timing. CZorLoraSerial::SetParity of the gateway and of the
// console tool both run this one routine on their own descriptor; it lives on
// its own, with the shared utilities, so that the tool links it without the
// gateway's port class.
// Returns 0, or -1 with the line left unchanged.
int SerialLineSetParity(int fd, int databits, int stopbits, int parity);

// VTIME of the raw set-up, tenths of a second.
constexpr unsigned char kSerialLineReadTimeoutDs = 150;

struct termios;
// The settings part of it on a termios record: 0, or -1 after the error text
// with the record in an unspecified state.
int SerialLineApplyParity(struct termios *options, int databits, int stopbits, int parity);
// Raw mode and the read timing, applied after the pending input is flushed.
void SerialLineApplyRaw(struct termios *options);

#endif
