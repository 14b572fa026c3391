#!/usr/bin/env python3
"""Points a linked Windows program's load-configuration directory at its _load_config_used structure.

Usage: pe-load-config.py PROGRAM.exe

MinGW's linker (binutils before 2.42) leaves that directory empty even when the program defines the
structure, so the loader never sees what it holds: here, the dependent-load flags that make the
libraries the program imports load from the system folder alone. Run before stripping: the structure
is found through the program's symbol table. Changes nothing when the directory is set already."""
import struct
import sys

LOAD_CONFIG = 10  # the directory's index among the optional header's data directories


def main(path):
    with open(path, "rb") as f:
        image = bytearray(f.read())
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        sys.exit(f"{path}: not a Windows program")
    _, sections, _, symbols_at, symbol_count, optional_size, _ = struct.unpack_from("<HHIIIHH", image, pe + 4)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        sys.exit(f"{path}: not a 64-bit program")
    directory = optional + 112 + 8 * LOAD_CONFIG
    if struct.unpack_from("<II", image, directory) != (0, 0):
        return
    table = optional + optional_size
    section_rvas = [struct.unpack_from("<I", image, table + 40 * i + 12)[0] for i in range(sections)]
    strings = symbols_at + 18 * symbol_count
    i = 0
    while i < symbol_count:
        entry = symbols_at + 18 * i
        raw = image[entry:entry + 8]
        if raw[:4] == b"\0\0\0\0":
            start = strings + struct.unpack_from("<I", raw, 4)[0]
            name = bytes(image[start:image.index(b"\0", start)])
        else:
            name = bytes(raw).rstrip(b"\0")
        value, number, _, _, aux = struct.unpack_from("<IhHBB", image, entry + 8)
        if name == b"_load_config_used" and number > 0:
            rva = section_rvas[number - 1] + value
            # The structure's own first field is its size, which is the directory's.
            size = struct.unpack_from("<I", image, _offset(image, table, sections, rva))[0]
            struct.pack_into("<II", image, directory, rva, size)
            with open(path, "wb") as f:
                f.write(image)
            return
        i += 1 + aux
    sys.exit(f"{path}: defines no _load_config_used")


def _offset(image, table, sections, rva):
    for i in range(sections):
        size, address, raw_size, raw_at = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        if address <= rva < address + max(size, raw_size):
            return raw_at + rva - address
    sys.exit(f"no section holds the address {rva:#x}")


if __name__ == "__main__":
    main(sys.argv[1])
