#!/usr/bin/env python3
"""Builds the type database from a services file (netbase's /etc/services format)
and the IEEE MA-L registry (ieee-data's oui.csv)."""

import argparse
import csv
import os
import sqlite3
import sys

# Traffic type rows of schema.sql by service name; everything else is "other" (1).
CATEGORIES = {
    2: "http https http-alt www-http webcache gopher",
    3: "smtp submission submissions pop3 pop3s imap2 imap3 imaps sieve",
    4: "domain domain-s mdns llmnr netbios-ns",
    5: "ftp ftp-data ftps ftps-data tftp rsync nfs microsoft-ds netbios-ssn sftp afpovertcp",
    6: "ssh telnet telnets x11 ms-wbt-server rfb rlogin shell exec",
    7: "xmpp-client xmpp-server sip sip-tls ircs-u irc ircd mumble",
    8: "ntp bootps bootpc snmp snmp-trap syslog ldap ldaps kerberos kerberos-adm "
       "ipp printer isakmp ipsec-nat-t openvpn",
}
CATEGORY_OF = {name: tid for tid, names in CATEGORIES.items() for name in names.split()}
TRANSPORT = {"tcp": 1, "udp": 2}


def read_services(path):
    """Yields (name, port, transport bits) in file order, tcp and udp of one name and port merged."""
    order = []
    bits = {}
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.split("#", 1)[0].split()
            if len(line) < 2 or "/" not in line[1]:
                continue
            port, _, proto = line[1].partition("/")
            if proto not in TRANSPORT or not port.isdigit() or not 0 <= int(port) <= 65535:
                continue
            key = (line[0], int(port))
            if key not in bits:
                order.append(key)
                bits[key] = 0
            bits[key] |= TRANSPORT[proto]
    return [(name, port, bits[(name, port)]) for name, port in order]


def read_oui(path):
    """Yields (prefix, vendor) of the MA-L rows."""
    with open(path, encoding="utf-8", errors="replace", newline="") as f:
        for row in csv.reader(f):
            if len(row) < 3 or row[0] != "MA-L":
                continue
            try:
                prefix = int(row[1], 16)
            except ValueError:
                continue
            if len(row[1]) == 6 and row[2].strip():
                yield prefix, row[2].strip()


def build(schema, services, oui, out):
    tmp = out + ".tmp"
    if os.path.exists(tmp):
        os.remove(tmp)
    db = sqlite3.connect(tmp)
    with open(schema, encoding="utf-8") as f:
        db.executescript(f.read())

    desc_ids = {}
    port_rows = []
    for name, port, transport in read_services(services):
        if name not in desc_ids:
            desc_ids[name] = len(desc_ids) + 1
        port_rows.append((port, port, transport, desc_ids[name], CATEGORY_OF.get(name, 1)))
    if len(desc_ids) > 4095:
        sys.exit("too many protocol descriptions for the traffic type value")
    db.executemany("INSERT INTO proto_description (id, description) VALUES (?, ?)",
                   [(i, name) for name, i in desc_ids.items()])
    db.executemany("INSERT INTO proto_port_info (port_l, port_h, transport, description_id, type_id) "
                   "VALUES (?, ?, ?, ?, ?)", port_rows)
    db.executemany("INSERT INTO device_vendor_info (mac_prefix, vendor_name) VALUES (?, ?)", read_oui(oui))
    db.commit()
    db.close()
    os.replace(tmp, out)


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--schema", required=True)
    p.add_argument("--services", required=True)
    p.add_argument("--oui", required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    build(a.schema, a.services, a.oui, a.out)


if __name__ == "__main__":
    main()
