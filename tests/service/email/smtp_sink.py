#!/usr/bin/python3
"""A real SMTP server for the e-mail tests, and the reader of what it received.

  smtp_sink.py serve FOLDER   listens on 127.0.0.1 on a free port, prints the port on one
                              line, and keeps every accepted message in FOLDER until its
                              standard input closes.
  smtp_sink.py read FOLDER    prints the messages of FOLDER in the order they arrived, parsed
                              by Python's email package, one "key<TAB>value" per line.
"""
import asyncio
import datetime
import email
import email.policy
import email.utils
import json
import os
import re
import socket
import sys

from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, "%06d" % self.count)
        meta = {"helo": session.host_name, "from": envelope.mail_from,
                "rcpt": list(envelope.rcpt_tos)}
        with open(base + ".json", "w") as f:
            json.dump(meta, f)
        # The message file appears whole or not at all: readers count them.
        with open(base + ".tmp", "wb") as f:
            f.write(envelope.original_content)
        os.rename(base + ".tmp", base + ".eml")
        return "250 Message accepted for delivery"


async def serve(folder):
    loop = asyncio.get_running_loop()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    handler = Sink(folder)
    server = await loop.create_server(
        lambda: SMTP(handler, hostname="sink.test", ident="test sink"), sock=listener)
    print(listener.getsockname()[1], flush=True)
    done = loop.create_future()

    def on_input():
        if not os.read(sys.stdin.fileno(), 4096) and not done.done():
            done.set_result(None)

    loop.add_reader(sys.stdin.fileno(), on_input)
    await done
    server.close()


def clean(text):
    return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t")


def read(folder):
    out = []
    for name in sorted(n for n in os.listdir(folder) if n.endswith(".eml")):
        base = os.path.join(folder, name[:-4])
        with open(base + ".json") as f:
            meta = json.load(f)
        with open(base + ".eml", "rb") as f:
            raw = f.read()
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        out.append("message\t" + name[:-4])
        out.append("helo\t" + clean(meta["helo"] or ""))
        out.append("mail-from\t" + clean(meta["from"] or ""))
        for r in meta["rcpt"]:
            out.append("rcpt\t" + clean(r))
        for key, value in msg.raw_items():
            out.append("header\t%s\t%s" % (key, clean(str(value).strip())))
        date = msg["Date"]
        if date is not None and date.datetime is not None:
            out.append("date-utc\t" + date.datetime.astimezone(
                datetime.timezone.utc).strftime("%Y-%m-%d %H:%M:%S"))
        for _, address in email.utils.getaddresses(msg.get_all("To", [])):
            out.append("to-address\t" + clean(address))
        body = msg.get_payload(decode=True) or b""
        for line in re.split("\r\n|\n", body.decode("utf-8", "replace")):
            out.append("body\t" + clean(line))
        out.append("end")
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("serve", "read"):
        sys.exit(__doc__)
    if sys.argv[1] == "serve":
        asyncio.run(serve(sys.argv[2]))
    else:
        read(sys.argv[2])
