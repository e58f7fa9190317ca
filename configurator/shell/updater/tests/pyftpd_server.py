#!/usr/bin/env python3
"""A real FTP server (Debian's python3-pyftpdlib) on 127.0.0.1 for the updater's tests.

Serves --root to the anonymous user on a free port, prints "PORT <n>" on standard output
once it listens, and logs every command and reply to --log. Options shape it as a test
needs:
  --no-passive     EPSV and PASV are refused with 502, as by a server that only connects out
  --no-eprt        EPRT is refused with 502 too, so only PORT is left
  --name-size      the transfer reply names the file's size, "(N bytes)", as many servers do
  --stall-after N  a transfer stops after N bytes, "STALLED" is printed and the whole
                   server hangs, for the test to kill it mid-transfer
  --exit-after N   a transfer stops after N bytes and the server process ends at once
"""
import argparse
import logging
import os
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--no-passive", action="store_true")
    ap.add_argument("--no-eprt", action="store_true")
    ap.add_argument("--name-size", action="store_true")
    ap.add_argument("--stall-after", type=int)
    ap.add_argument("--exit-after", type=int)
    a = ap.parse_args()

    logging.basicConfig(filename=a.log, level=logging.DEBUG,
                        format="%(asctime)s %(levelname)s %(message)s")
    limit = a.stall_after if a.stall_after is not None else a.exit_after

    class CutDTP(DTPHandler):
        """Sends at most `limit` bytes of a file, then hangs or ends the process."""

        def use_sendfile(self):
            return limit is None and super().use_sendfile()

        def send(self, data):
            if limit is None:
                return super().send(data)
            room = limit - self.tot_bytes_sent
            sent = super().send(data[:room]) if room > 0 else 0
            if self.tot_bytes_sent >= limit:
                logging.info("transfer cut after %d bytes", self.tot_bytes_sent)
                if a.exit_after is not None:
                    os._exit(0)
                print("STALLED", flush=True)
                while True:
                    time.sleep(3600)
            return sent

    class Handler(FTPHandler):
        dtp_handler = CutDTP
        _announce = None

        def ftp_EPSV(self, line):
            if a.no_passive:
                return self.respond("502 EPSV not implemented.")
            return super().ftp_EPSV(line)

        def ftp_PASV(self, line):
            if a.no_passive:
                return self.respond("502 PASV not implemented.")
            return super().ftp_PASV(line)

        def ftp_EPRT(self, line):
            if a.no_eprt:
                return self.respond("502 EPRT not implemented.")
            return super().ftp_EPRT(line)

        def ftp_RETR(self, file):
            if a.name_size and os.path.isfile(file):
                self._announce = os.path.getsize(file)
            return super().ftp_RETR(file)

        def respond(self, resp, logfun=logging.debug):
            if self._announce is not None and resp[:4] in ("125 ", "150 "):
                resp = "%s (%d bytes)." % (resp.rstrip("."), self._announce)
                self._announce = None
            return super().respond(resp, logfun)

    auth = DummyAuthorizer()
    auth.add_anonymous(a.root)
    Handler.authorizer = auth
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
