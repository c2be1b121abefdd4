"""Writes a dBASE III table with python3-dbf whose texts are in one code page.

Usage: dbf_write_codepage.py TABLE CODEPAGE [--zero-driver] [--cpg TEXT]
The table has a text column NAME and a number QTY; its rows hold characters of the code page
beyond ASCII. python3-dbf puts the code page's language-driver id in header byte 29;
--zero-driver sets that byte to 0 afterwards, and --cpg writes TEXT as the table's .cpg sidecar.
"""
import os
import sys

import dbf

TEXTS = {
    "cp437": ["Temp\u00e9rature \u00e9lev\u00e9e", "\u00dcberdruck \u00bd", "Niveau \u2591 bas",
              "plain ASCII"],
    "cp850": ["Presi\u00f3n baja \u00ff", "\u00d8l temp \u00c5", "Gr\u00f6\u00dfe \u00ae",
              "plain ASCII"],
    "cp1251": ["\u0414\u0430\u0432\u043b\u0435\u043d\u0438\u0435 \u043f\u0430\u0440\u0430",
               "\u0401\u043c\u043a\u043e\u0441\u0442\u044c \u21163", "\u0406\u043d\u0448\u0435 \u20ac",
               "plain ASCII"],
    "cp1252": ["Niveau bassin \u2013 seuil", "Temp \u20ac \u2030 \u2018x\u2019",
               "M\u00fcller \u00a7 \u00b0C", "plain ASCII"],
}


def main():
    path, codepage = sys.argv[1], sys.argv[2]
    rest = sys.argv[3:]
    table = dbf.Table(path, "NAME C(30); QTY N(5,0)", codepage=codepage, dbf_type="db3")
    table.open(dbf.READ_WRITE)
    for i, text in enumerate(TEXTS[codepage]):
        table.append((text, i))
    table.close()
    if "--zero-driver" in rest:
        with open(path, "r+b") as f:
            f.seek(29)
            f.write(b"\0")
    if "--cpg" in rest:
        with open(os.path.splitext(path)[0] + ".cpg", "w", encoding="ascii") as f:
            f.write(rest[rest.index("--cpg") + 1] + "\n")


main()
