#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpus into fuzz/corpus/<target>/ from the
real message formats: INFO replies, ACK/NAK/EOF and the other handshakes,
file headers and data packets, joystick positions, the stored-levels reply
and the headers of the carried images. Each seed is a script in the framing
of fuzz/FuzzInput.h: single choice bytes, and chunks of a length byte then
that many bytes.

    fuzz/make-corpus.py            rewrites every seed
"""
import math
import pathlib
import shutil

ROOT = pathlib.Path(__file__).resolve().parent / "corpus"

# File Dump, as an instrument sends it: handshakes and packets to device 00,
# headers from sender 01.
ACK, NAK, EOF, WAIT, CANCEL = 0x7F, 0x7E, 0x7B, 0x7C, 0x7D
MAKER = [0x00, 0x5E, 0x33]

OSPRIN_INFO = b"=osprin\n/1\n#OSP00042\nb0.14 (01 Jan 2025)\nm2.01 (01 Jan 2025)\nk1.01\ns1.01\nw1.00\n\n"
OSPRIN_BOOTLOADER_INFO = b"=osprin\n/1\n#OSP00042\nb0.14 (01 Jan 2025)\n\n"
VARKOLIAN_INFO = b"=varkolin\n/2\n#VRK00007\nb1.00 (2022-01-01)\nm1.00 (2022-01-01)\n\n"
NO_SERIAL_INFO = b"=osprin\n/1\nm2.01\n\n"
CRLF_INFO = OSPRIN_INFO.replace(b"\n", b"\r\n")
LONG_INFO = OSPRIN_INFO[:-1] + b"".join(b"xpadding line %03d to fill the text beyond one packet\n" % i for i in range(4)) + b"\n"

# The carried images' headers (their checksums are those of the placeholders;
# the parsers read them as text only).
HEADERS = [
    b"=osprin\n/1\nm9.99 (blug)\n~00000000/5A18\n\n",
    b"=osprin\n/1\nk1.05 (29 Aug 2025)\n~00000000/15D0\n\n",
    b"=osprin\n/1\ns1.04 (29 Aug 2025)\n~00000000/12C0\n\n",
    b"=osprin\n/1\nm2.05 (19 Sep 2025)\n~00000000/1F9D8\n\n",
    b"=osprin\n/1\nw1.02 (29 Aug 2025)\n~00000000/20000\n\n",
    b"=varkolin\n/2\nm9.99 (blug)\n~00000000/2308\n\n",
    b"=varkolin\n/2\nm1.11 (2022-10-02)\n~00000000/4590\n\n",
]


def handshake(code, number=0):
    return [0x7E, 0x00, code, number & 0x7F]


def file_header(type_, length, name):
    body = [0x7E, 0x01, 0x07, 0x01, 0x01] + list(type_.ljust(4)[:4])
    body += [(length >> shift) & 0x7F for shift in (0, 7, 14, 21)]
    return body + list(name)


def data_packet(number, data):
    encoded = []
    for start in range(0, len(data), 7):
        group = data[start:start + 7]
        encoded.append(sum(0x40 >> i for i, b in enumerate(group) if b & 0x80))
        encoded += [b & 0x7F for b in group]
    body = [0x7E, 0x00, 0x07, 0x02, number & 0x7F, max(len(encoded) - 1, 0)] + encoded
    checksum = 0
    for b in body:
        checksum ^= b
    return body + [checksum]


def file_bodies(type_, name, text):
    bodies = [file_header(type_, len(text), name)]
    for number, start in enumerate(range(0, len(text), 112)):
        bodies.append(data_packet(number, list(text[start:start + 112])))
    return bodies


def sysex(body):
    return [0xF0] + body + [0xF7]


def joystick_position(x, y):
    return MAKER + [0x40, x >> 7, x & 0x7F, y >> 7, y & 0x7F]


def joystick_pattern():
    """Three turns of 48 positions near the edge, then a rest in the middle."""
    bodies = []
    for step in range(3 * 48):
        angle = 2 * math.pi * step / 48
        bodies.append(joystick_position(round((0.9 * math.cos(angle) + 1) * 2048),
                                        round((0.9 * math.sin(angle) + 1) * 2048)))
    for step in range(44):
        jitter = (0, 3, -2, 1, -3, 2)[step % 6]
        bodies.append(joystick_position(2048 + jitter, 2048 - jitter))
    return bodies


def stored_levels(level2v, level5v):
    return MAKER + [0x50] + list(range(1, 13)) + [level2v, level5v]


NOISE = [[0x90, 0x3C, 0x64], [0xB0, 0x01, 0x40], sysex(MAKER + [0x20, 0x01, 0x02]), [0x80, 0x3C, 0x00], [0xF8]]


def chunk(data):
    data = bytes(data)
    assert len(data) <= 255, len(data)
    return bytes([len(data)]) + data


def chunks(items):
    return b"".join(chunk(i) for i in items)


def file_dump_receiver():
    bad_checksum = data_packet(0, list(OSPRIN_INFO))
    bad_checksum[-1] ^= 1
    return {
        "handshakes": chunks([handshake(c, n) for n, c in enumerate((ACK, NAK, EOF, WAIT, CANCEL))]),
        "info-reply": chunks(file_bodies(b"TEXT", b"INFO", OSPRIN_INFO)),
        "long-info-reply": chunks(file_bodies(b"TEXT", b"INFO", LONG_INFO)),
        "bootloader-info-reply": chunks(file_bodies(b"TEXT", b"INFO", OSPRIN_BOOTLOADER_INFO)),
        "varkolian-info-reply": chunks(file_bodies(b"TEXT", b"INFO", VARKOLIAN_INFO)),
        "header-packet-ack-eof": chunks(file_bodies(b"TEXT", b"INFO", HEADERS[3]) + [handshake(ACK), handshake(EOF)]),
        "bad-checksum": chunks([file_header(b"TEXT", len(OSPRIN_INFO), b"INFO"), bad_checksum]),
        "out-of-sequence": chunks([file_header(b"TEXT", 40, b"INFO"), data_packet(1, list(HEADERS[0]))]),
        "image-packets": chunks(file_bodies(b"BIN ", b"IMAGE", bytes((i * 7 + 3) & 0xFF for i in range(400)))),
    }


def info_text():
    def appended(text, piece=112):
        return b"".join(b"\x00" + chunk(text[i:i + piece]) for i in range(0, len(text), piece))

    seeds = {
        "osprin": appended(OSPRIN_INFO) + b"\x02",
        "varkolian": appended(VARKOLIAN_INFO) + b"\x02\x03\x02",
        "long": appended(LONG_INFO) + b"\x02",
        "crlf": appended(CRLF_INFO) + b"\x02",
        "small-pieces": appended(OSPRIN_INFO, 5) + b"\x02\x03",
        "overflow": appended(LONG_INFO * 2) + b"\x02",
    }
    for i, header in enumerate(HEADERS):
        seeds["header-%d" % i] = appended(header) + b"\x02"
    return seeds


def compatibility():
    seeds = {}
    for i in range(7):
        info = VARKOLIAN_INFO if i >= 5 else OSPRIN_INFO
        seeds["carried-%d" % i] = bytes([i]) + chunk(info)
    seeds["wrong-hardware"] = bytes([3]) + chunk(OSPRIN_INFO.replace(b"/1", b"/3"))
    seeds["no-hardware"] = bytes([3]) + chunk(NO_SERIAL_INFO)
    seeds["wrong-model"] = bytes([6]) + chunk(OSPRIN_INFO)
    seeds["arbitrary-header"] = bytes([7]) + chunk(OSPRIN_INFO) + b"=osprin\n/123\nm3.00\n\n"
    return seeds


def scanner():
    SCAN, PLUG, UNPLUG, DELIVER = 0, 1, 2, 3

    def deliver(port, messages):
        return b"".join(bytes([DELIVER, port]) + chunk(m) for m in messages)

    def reply(text):
        return [sysex(b) for b in file_bodies(b"TEXT", b"INFO", text)]

    osprin = deliver(0, reply(OSPRIN_INFO)) + bytes([SCAN])
    return {
        "osprin-found": osprin,
        "osprin-messages": osprin + deliver(0, [sysex(handshake(ACK)), sysex(handshake(EOF))] + NOISE
                                            + [sysex(b) for b in joystick_pattern()[:10]]),
        "long-reply": deliver(0, reply(LONG_INFO)) + bytes([SCAN]),
        "no-serial": deliver(0, reply(NO_SERIAL_INFO)) + bytes([SCAN]),
        "noise-around-reply": deliver(0, NOISE[:2] + reply(OSPRIN_INFO)[:1] + NOISE[2:] + reply(OSPRIN_INFO)[1:])
                              + bytes([SCAN]),
        "two-instruments": osprin + bytes([PLUG, 1, SCAN]) + deliver(1, reply(VARKOLIAN_INFO))
                           + bytes([SCAN, SCAN]),
        "bootloader": bytes([UNPLUG, 0, PLUG, 2, SCAN]) + deliver(0, reply(OSPRIN_BOOTLOADER_INFO)) + bytes([SCAN]),
        "lost": osprin + bytes([UNPLUG, 0, SCAN, PLUG, 0, SCAN]) + deliver(0, reply(OSPRIN_INFO)) + bytes([SCAN]),
    }


def joystick():
    pattern = joystick_pattern()
    return {
        "circle-and-rest": chunks(pattern),
        "rest-only": chunks(pattern[-44:]),
        "mixed": chunks(pattern[:20] + [stored_levels(60, 100), handshake(ACK), MAKER + [0x40, 1, 2]] + pattern[20:40]),
    }


def wizards():
    OSPRIN, VARKOLIAN, FACTORY = 0, 1, 2
    DIRECT, THROUGH_SCANNER, WRONG_SERIAL = 0, 1, 2
    pattern = [sysex(b) for b in joystick_pattern()]

    def messages(how, items):
        return b"".join(bytes([how]) + chunk(m) for m in items)

    return {
        "joystick-osprin": bytes([OSPRIN, 4]) + messages(DIRECT, pattern),
        "joystick-varkolian": bytes([VARKOLIAN | FACTORY, 4]) + messages(THROUGH_SCANNER, pattern),
        "stored-levels": bytes([VARKOLIAN | FACTORY, 4]) + messages(THROUGH_SCANNER, [sysex(stored_levels(60, 100))])
                         + messages(DIRECT, [sysex(stored_levels(0x7F, 0))]),
        "pitch-stage": bytes([VARKOLIAN | FACTORY, 6]) + messages(DIRECT, [sysex(stored_levels(10, 20))] + NOISE),
        "file-dump-replies": bytes([OSPRIN, 2]) + messages(THROUGH_SCANNER, [sysex(handshake(c)) for c in (ACK, NAK, EOF)]
                                                             + [sysex(b) for b in file_bodies(b"TEXT", b"INFO", OSPRIN_INFO)]),
        "wrong-serial": bytes([OSPRIN, 4]) + messages(WRONG_SERIAL, pattern[:30]),
    }


def main():
    generators = {
        "file_dump_receiver": file_dump_receiver,
        "info_text": info_text,
        "compatibility": compatibility,
        "scanner": scanner,
        "joystick": joystick,
        "wizards": wizards,
    }
    for target, generate in generators.items():
        folder = ROOT / target
        shutil.rmtree(folder, ignore_errors=True)
        folder.mkdir(parents=True)
        for name, data in generate().items():
            (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
