"""A FastCGI client for the tests: one request over a connection, the way a web server sends it,
and the answer's streams and end."""

import socket
import struct

BEGIN_REQUEST, ABORT_REQUEST, END_REQUEST, PARAMS, STDIN, STDOUT, STDERR = 1, 2, 3, 4, 5, 6, 7
GET_VALUES, GET_VALUES_RESULT = 9, 10
MAX_CONTENT = 65535


def record(kind, request_id, content=b""):
    padding = (8 - len(content) % 8) % 8
    return struct.pack(">BBHHBx", 1, kind, request_id, len(content), padding) + content + b"\0" * padding


def stream(kind, request_id, data):
    out = b"".join(record(kind, request_id, data[i:i + 65528]) for i in range(0, len(data), 65528))
    return out + record(kind, request_id)


def pair(name, value):
    def length(n):
        return bytes([n]) if n < 128 else struct.pack(">I", n | 0x80000000)
    return length(len(name)) + length(len(value)) + name + value


def pairs(items):
    return b"".join(pair(k.encode(), v.encode()) for k, v in items.items())


def params_stream(request_id, items):
    """The PARAMS stream of items, each pair whole within one record as web servers send it (the
    program refuses a pair that runs past its record), and the empty record that ends it."""
    out, content = [], b""
    for name, value in items.items():
        packed = pair(name.encode(), value.encode())
        if len(packed) > MAX_CONTENT:
            raise ValueError(f"the pair {name} does not fit in one record")
        if len(content) + len(packed) > MAX_CONTENT:
            out.append(record(PARAMS, request_id, content))
            content = b""
        content += packed
    if content:
        out.append(record(PARAMS, request_id, content))
    return b"".join(out) + record(PARAMS, request_id)


def read_records(sock):
    buffer = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return
        buffer += chunk
        while len(buffer) >= 8:
            _, kind, request_id, length, padding = struct.unpack(">BBHHBx", buffer[:8])
            if len(buffer) < 8 + length + padding:
                break
            yield kind, request_id, buffer[8:8 + length]
            buffer = buffer[8 + length + padding:]


class Answer:
    def __init__(self):
        self.stdout, self.stderr, self.app_status, self.protocol_status = b"", b"", None, None


def connect(address):
    if isinstance(address, str):
        sock = socket.socket(socket.AF_UNIX)
    else:
        sock = socket.socket(socket.AF_INET)
    sock.connect(address)
    return sock


def request(address, params, body=b"", request_id=1, timeout=60, sock=None, keep=False, before_body=None):
    """Sends one request; returns its Answer once END_REQUEST came (or the connection closed)."""
    own = sock is None
    sock = sock or connect(address)
    sock.settimeout(timeout)
    try:
        head = record(BEGIN_REQUEST, request_id, struct.pack(">HB5x", 1, 1 if keep else 0)) + params_stream(
            request_id, params)
        if before_body:
            sock.sendall(head)
            before_body(sock)
            head = b""
        # In one write, as a web server sends a small request: a script that ends without reading
        # its input may be answered, and the connection closed, before a later write arrives.
        try:
            sock.sendall(head + stream(STDIN, request_id, body))
        except (BrokenPipeError, ConnectionResetError):
            pass  # the same with a body too large for one write: the answer is still there to read
        answer = Answer()
        for kind, rid, content in read_records(sock):
            if rid != request_id:
                continue
            if kind == STDOUT:
                answer.stdout += content
            elif kind == STDERR:
                answer.stderr += content
            elif kind == END_REQUEST:
                answer.app_status, answer.protocol_status = struct.unpack(">IB3x", content)
                break
        return answer
    finally:
        if own:
            sock.close()
