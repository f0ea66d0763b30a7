#!/usr/bin/env python3
"""A small scripted HTTP server for the tests, on 127.0.0.1 only.

The tests set what each path answers and read back the requests it saw:
  PUT  /__page?path=/x[&option=value...]
       body = the bytes that /x answers with
  GET  /__requests   one line per request: "METHOD PATH VERSION\\tName: value\\t..."
  POST /__quit       stops the server
It listens on a port chosen free at start and writes that port to --port-file.
It stops by itself after --lifetime seconds, or with the Wine session it runs
in, so a test that dies leaves nothing behind.

Options of a page (all optional):
  status=N          reply with this status (default 200)
  delay=S           wait S seconds before replying
  trickle=BPS       send the body at BPS bytes per second
  stall=1           never answer (until stall_seconds, default 600, have passed)
  stall_from=K      the same for the K-th request of the path (1 = the first) and those after it
  nolength=1        no Content-Length (the body ends when the connection closes)
  norange=1         ignore Range and send the whole body with 200 (Range is honoured otherwise)
  wrong_range=1     answer every Range with 206 and the body's first byte, "bytes 0-0/N", whatever was asked
  location=URL      a Location header (with status=301 or 302: a redirect; chains and
                    loops are pages that point at each other)
  file=PATH         the body is this local file (the PUT body is then ignored)
  drop=N            send only N bytes of the body, then close the connection ...
  drop_times=K      ... for the first K requests of the path (default 1)
  then_status=N     with drop: the requests after those K answer with status N and no file
  stall_after=N     send N bytes of the body, then send nothing more ...
  stall_times=K     ... for the first K requests of the path (default 1)
  throttle=BPS      every request's body at most BPS bytes per second
  slow_request=K    the K-th request of the path (1 = the first) ...
  slow_rate=BPS     ... is sent at BPS bytes per second
  habit=NAME        how the reply treats the connection (default: an HTTP/1.0 reply, then close):
                    close                 HTTP/1.1 reply with "Connection: close", then close
                    http11-silent-close   HTTP/1.1 reply without a Connection header, then close
                                          (after linger=S seconds in which nothing more is read)
                    keepalive             HTTP/1.1 reply, the connection stays open for more requests
                    chunked               HTTP/1.1 reply, body chunked, the connection stays open
  fail-after=N      requests of the path after the N-th get no reply: the connection is closed
  after_first=PATH  requests of the path after the first answer with this local file's bytes
                    (the other options still apply), so a second read sees another page
  tsa=DIR           an RFC 3161 timestamp authority: a POSTed timestamp query is answered
                    by "openssl ts -reply" with DIR/ts.cnf (its certificate, key and serial)
"""
import argparse
import os
import subprocess
import tempfile
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

pages = {}          # path -> (body bytes, options dict)
hits = {}           # path -> requests served so far
requests_seen = {}  # port -> list of lines
lock = threading.Lock()
stop = threading.Event()


class FileBody:
    """A local file read by ranges, so that large bodies are never held in memory."""

    def __init__(self, path):
        self.path = path

    def __len__(self):
        return os.path.getsize(self.path)

    def read(self, start, end):
        with open(self.path, 'rb') as f:
            f.seek(start)
            while start < end:
                chunk = f.read(min(1 << 20, end - start))
                if not chunk:
                    return
                start += len(chunk)
                yield chunk


class BytesBody:
    def __init__(self, data):
        self.data = memoryview(data)

    def __len__(self):
        return len(self.data)

    def read(self, start, end):
        for i in range(start, end, 1 << 20):
            yield self.data[i:min(end, i + (1 << 20))]


def parse_range(header, length):
    """(start, end) of a "bytes=a-b" or "bytes=a-" header, end exclusive; None if unusable."""
    if not header or not header.startswith('bytes=') or ',' in header:
        return None
    first, _, last = header[len('bytes='):].strip().partition('-')
    try:
        if first == '':
            n = int(last)
            return (max(0, length - n), length)
        start = int(first)
        end = int(last) + 1 if last else length
    except ValueError:
        return None
    return (start, min(end, length))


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
        body = self.body()
        with lock:
            pages[path] = (FileBody(query['file']) if 'file' in query else BytesBody(body), query)
            hits[path] = 0
        self.reply(200, b'ok')

    def do_POST(self):
        if self.path == '/__quit':
            self.reply(200, b'bye')
            stop.set()
            return
        self.record()
        with lock:
            page = pages.get(urllib.parse.urlparse(self.path).path)
        if page and 'tsa' in page[1]:
            return self.timestamp(page[1]['tsa'])
        self.serve()

    def timestamp(self, folder):
        with tempfile.TemporaryDirectory() as work:
            query, reply = os.path.join(work, 'query.tsq'), os.path.join(work, 'reply.tsr')
            with open(query, 'wb') as f:
                f.write(self.body())
            made = subprocess.run(['openssl', 'ts', '-reply', '-config', os.path.join(folder, 'ts.cnf'),
                                   '-queryfile', query, '-out', reply], capture_output=True).returncode == 0
            if not made:
                return self.reply(500, b'')
            with open(reply, 'rb') as f:
                self.reply(200, f.read(), [('Content-Type', 'application/timestamp-reply')])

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
            hits[path] = hits.get(path, 0) + 1
            hit = hits[path]
        if page is None and self.server.root:
            local = os.path.join(self.server.root, path.lstrip('/'))
            if os.path.isfile(local):
                page = (FileBody(local), {})
        if page is None:
            return self.reply(404, b'<html>not found</html>')
        body, opts = page
        if 'after_first' in opts and hit > 1:
            body = FileBody(opts['after_first'])
        if 'drop' in opts and 'then_status' in opts and hit > int(opts.get('drop_times', 1)):
            return self.reply(int(opts['then_status']), b'<html>gone</html>')
        if 'habit' in opts or 'fail-after' in opts:
            return self.serve_with_habit(body, opts, hit)
        if opts.get('stall') or ('stall_from' in opts and hit >= int(opts['stall_from'])):
            stop.wait(float(opts.get('stall_seconds', 600)))
            return
        time.sleep(float(opts.get('delay', 0)))

        status = int(opts.get('status', 200))
        length = len(body)
        start, end = 0, length
        headers = []
        wanted = None if opts.get('norange') or status != 200 else parse_range(self.headers.get('Range'), length)
        if wanted is not None:
            start, end = wanted
            if start >= length or start >= end:
                return self.reply(416, b'', [('Content-Range', 'bytes */%d' % length)])
            status = 206
            if opts.get('wrong_range'):
                start, end = 0, 1
            headers.append(('Content-Range', 'bytes %d-%d/%d' % (start, end - 1, length)))
        if 'location' in opts:
            headers.append(('Location', opts['location']))

        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if not opts.get('nolength'):
            self.send_header('Content-Length', str(end - start))
        self.end_headers()

        rate = float(opts.get('throttle', 0) or opts.get('trickle', 0))
        if int(opts.get('slow_request', 0)) == hit:
            rate = float(opts.get('slow_rate', 1000))
        cut = None
        if 'drop' in opts and hit <= int(opts.get('drop_times', 1)):
            cut = int(opts['drop'])
        stall_at = None
        if 'stall_after' in opts and hit <= int(opts.get('stall_times', 1)):
            stall_at = int(opts['stall_after'])
        self.send_body(body, start, end, rate, cut, stall_at)

    def serve_with_habit(self, body, opts, hit):
        """A whole reply in one of the connection habits of real servers."""
        if 'fail-after' in opts and hit > int(opts['fail-after']):
            self.close_connection = True
            return
        habit = opts.get('habit', '')
        data = b''.join(bytes(chunk) for chunk in body.read(0, len(body)))
        if habit == '':
            return self.reply(int(opts.get('status', 200)), data)
        # The status line carries protocol_version; this handler object serves
        # one connection, so setting it here touches no other reply.
        self.protocol_version = 'HTTP/1.1'
        self.send_response(int(opts.get('status', 200)))
        if habit == 'close':
            self.send_header('Connection', 'close')
        elif habit in ('keepalive', 'chunked'):
            self.send_header('Connection', 'keep-alive')
        elif habit != 'http11-silent-close':
            raise ValueError('unknown habit ' + habit)
        if habit == 'chunked':
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            for i in range(0, len(data), 100):
                piece = data[i:i + 100]
                self.wfile.write(b'%x\r\n%s\r\n' % (len(piece), piece))
            self.wfile.write(b'0\r\n\r\n')
        else:
            self.send_header('Content-Length', str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        self.wfile.flush()
        # Whatever the request asked for: these two end the connection after
        # the reply, the other two keep it for the next request.
        self.close_connection = habit in ('close', 'http11-silent-close')
        if habit == 'http11-silent-close':
            # A request sent on the connection meanwhile is never read.
            stop.wait(float(opts.get('linger', 0)))

    def send_body(self, body, start, end, rate, cut, stall_at):
        limit = end - start
        if cut is not None:
            limit = min(limit, cut)
        if stall_at is not None:
            limit = min(limit, stall_at)
        # Paced sends go out in twentieths of a second.
        step = max(1, int(rate / 20)) if rate else 1 << 20
        began = time.monotonic()
        sent = 0
        for chunk in body.read(start, start + limit):
            for i in range(0, len(chunk), step):
                if stop.is_set():
                    return
                piece = chunk[i:i + step]
                self.wfile.write(piece)
                sent += len(piece)
                if rate:
                    self.wfile.flush()
                    due = began + sent / rate - time.monotonic()
                    if due > 0:
                        time.sleep(due)
        self.wfile.flush()
        if stall_at is not None and cut is None:
            stop.wait(600)
        # A cut connection just closes, short of its Content-Length.


class Server(ThreadingHTTPServer):
    daemon_threads = True
    # Clients that hang up early (a download that moved on) are no error.
    def handle_error(self, request, client_address):
        pass


def write_atomically(path, text):
    """Readers poll for the file: they see all of it or nothing."""
    with open(path + '.part', 'w') as f:
        f.write(text)
    os.replace(path + '.part', path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--port-file', required=True,
                    help='where the port chosen free at start is written, once the server listens')
    ap.add_argument('--root', default='')
    ap.add_argument('--lifetime', type=float, default=900)
    args = ap.parse_args()
    server = Server(('127.0.0.1', 0), Handler)
    server.root = args.root
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Inside a Wine session, the session ends us even when the test that
    # started us is killed before it can ask.
    session = os.environ.get('CORVALEN_WINE_SESSION')
    pid_file = os.path.join(session, 'script-server-%d.pid' % os.getpid()) if session else None
    if pid_file and os.path.isdir(session):
        write_atomically(pid_file, str(os.getpid()))
    write_atomically(args.port_file, str(server.server_address[1]))
    stop.wait(args.lifetime)
    server.shutdown()
    if pid_file and os.path.exists(pid_file):
        os.remove(pid_file)


if __name__ == '__main__':
    main()
