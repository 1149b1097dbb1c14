"""Helpers of the radio system tests: the radio harness started on the board
with its command FIFO, and the peer's records of what the gateway wrote."""
import os
import time

IN = "in"


def start_radio(board, settings=None, *extra):
    settings = {"uwb_ble_broadcast_interval": 1000, **(settings or {})}
    for key, value in settings.items():
        board.uci_set(key, value)
    fifo = "/tmp/radio_commands"
    if os.path.exists(fifo):
        os.unlink(fifo)
    os.mkfifo(fifo)
    prog = board.start([board.build_path("tests", "radio_harness"), fifo, *extra], name="radio")
    prog.fifo = fifo
    prog.wait_for_output(r"harness: started", timeout=30)
    return prog


def command(prog, line, timeout=5.0):
    deadline = time.monotonic() + timeout
    while True:
        try:
            fd = os.open(prog.fifo, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
    try:
        os.write(fd, (line + "\n").encode())
    finally:
        os.close(fd)


def ins(trx, since=0, **match):
    return trx.records.events(since=since, direction=IN, **match)


RADIO = {"uwb_ble_broadcast_power": 21, "uwb_ble_data_communicate_rate": 1, "uwb_cell_number": 0x1234,
         "uwb_ble_data_communicate_channel": 36, "uwb_ble_data_communicate_addr_high": 0x9BD7,
         "uwb_ble_data_communicate_addr_low": 0x1FB6}


