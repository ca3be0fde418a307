"""What the python loopback fakes share: a whole answer, and serving on 127.0.0.1 with the "PORT <n>" line."""
from http.server import ThreadingHTTPServer


def send_whole(handler, status, data, kind="application/json"):
    handler.send_response(status)
    handler.send_header("Content-Type", kind)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    handler.wfile.write(data)


def serve(handler_class):
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler_class)
    server.daemon_threads = True
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()
