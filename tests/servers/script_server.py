#!/usr/bin/env python3
"""A small scripted HTTP server for the tests, on 127.0.0.1 only.

The tests set what each path answers and read back the requests it saw:
  PUT  /__page?path=/x[&status=N][&delay=S][&trickle=BPS][&stall=1][&nolength=1]
       body = the bytes that /x answers with
  GET  /__requests   one line per request: "METHOD PATH VERSION\\tName: value\\t..."
  POST /__quit       stops the server
It stops by itself after --lifetime seconds, so a test that dies leaves nothing behind.
"""
import argparse
import os
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

pages = {}          # path -> (body bytes, options dict)
requests_seen = {}  # port -> list of lines
lock = threading.Lock()
stop = threading.Event()


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'

    def log_message(self, *args):
        pass

    def port(self):
        return self.server.server_address[1]

    def record(self):
        line = '%s %s %s' % (self.command, self.path, self.request_version)
        headers = '\t'.join('%s: %s' % (k, v) for k, v in self.headers.items())
        with lock:
            requests_seen.setdefault(self.port(), []).append(line + ('\t' + headers if headers else ''))

    def body(self):
        n = int(self.headers.get('Content-Length') or 0)
        return self.rfile.read(n) if n else b''

    def reply(self, status, data, headers=(), length=True):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if length:
            self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_PUT(self):
        url = urllib.parse.urlparse(self.path)
        if url.path != '/__page':
            return self.reply(404, b'')
        query = dict(urllib.parse.parse_qsl(url.query))
        path = query.pop('path', '/')
        with lock:
            pages[path] = (self.body(), query)
        self.reply(200, b'ok')

    def do_POST(self):
        if self.path == '/__quit':
            self.reply(200, b'bye')
            stop.set()
            return
        self.record()
        self.serve()

    def do_GET(self):
        if self.path == '/__requests':
            with lock:
                text = '\n'.join(requests_seen.get(self.port(), [])) + '\n'
            return self.reply(200, text.encode('utf-8'))
        self.record()
        self.serve()

    def serve(self):
        path = urllib.parse.urlparse(self.path).path
        with lock:
            page = pages.get(path)
        if page is None and self.server.root:
            local = os.path.join(self.server.root, path.lstrip('/'))
            if os.path.isfile(local):
                with open(local, 'rb') as f:
                    page = (f.read(), {})
        if page is None:
            return self.reply(404, b'<html>not found</html>')
        data, opts = page
        if opts.get('stall'):
            stop.wait(float(opts.get('stall_seconds', 600)))
            return
        time.sleep(float(opts.get('delay', 0)))
        status = int(opts.get('status', 200))
        trickle = float(opts.get('trickle', 0))
        if not trickle:
            return self.reply(status, data, length=not opts.get('nolength'))
        self.send_response(status)
        if not opts.get('nolength'):
            self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        for i in range(len(data)):
            if stop.is_set():
                return
            self.wfile.write(data[i:i + 1])
            self.wfile.flush()
            time.sleep(1.0 / trickle)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--ports', required=True)
    ap.add_argument('--root', default='')
    ap.add_argument('--lifetime', type=float, default=900)
    args = ap.parse_args()
    servers = []
    for port in [int(p) for p in args.ports.split(',')]:
        server = ThreadingHTTPServer(('127.0.0.1', port), Handler)
        server.daemon_threads = True
        server.root = args.root
        threading.Thread(target=server.serve_forever, daemon=True).start()
        servers.append(server)
    stop.wait(args.lifetime)
    for server in servers:
        server.shutdown()


if __name__ == '__main__':
    main()
