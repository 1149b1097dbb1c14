"""The firmware HTTP peer, judged by independent clients: urllib and the curl tool (libcurl)."""
import hashlib
import shutil
import subprocess
import time
import urllib.error
import urllib.request

import pytest

from peers.http import HttpPeer, WaitTimeout, image_bytes


@pytest.fixture
def peer():
    with HttpPeer() as h:
        yield h


@pytest.mark.parametrize("size", [1, 31, 32, 33, 4096, 1048576, 1048577])
def test_images_of_chosen_sizes(peer, size):
    body = peer.add_image("/fw/img.bin", size=size, seed=size)
    assert len(body) == size
    with urllib.request.urlopen(peer.url("/fw/img.bin"), timeout=10) as r:
        assert r.status == 200
        assert int(r.headers["Content-Length"]) == size
        assert r.read() == body
    assert peer.wait_request("/fw/img.bin", done=True, timeout=5)[0].sent == size


def test_image_content_is_reproducible():
    a, b = image_bytes(1000, seed=3), image_bytes(1000, seed=3)
    assert a == b and a != image_bytes(1000, seed=4)
    assert image_bytes(64)[:32] == hashlib.sha256(b"0:0").digest()


def test_unknown_path_is_404_and_status_routes(peer):
    with pytest.raises(urllib.error.HTTPError) as e:
        urllib.request.urlopen(peer.url("/nothing.bin"), timeout=10)
    assert e.value.code == 404
    peer.add_status("/fw/err.bin", 500)
    with pytest.raises(urllib.error.HTTPError) as e:
        urllib.request.urlopen(peer.url("/fw/err.bin"), timeout=10)
    assert e.value.code == 500
    assert [r.status for r in peer.requests] == [404, 500]


needs_curl = pytest.mark.skipif(shutil.which("curl") is None, reason="curl tool not installed")


@needs_curl
def test_curl_downloads_with_a_query(peer, tmp_path):
    body = peer.add_image("/fw/a.bin", size=70000)
    out = tmp_path / "a.bin"
    p = subprocess.run(["curl", "-sS", "--noproxy", "*", "--max-time", "10", "-o", str(out),
                        peer.url("/fw/a.bin?id=1")], capture_output=True, timeout=30)
    assert p.returncode == 0, p.stderr
    assert out.read_bytes() == body
    assert peer.requests[0].path == "/fw/a.bin?id=1"


@needs_curl
@pytest.mark.parametrize("send", [-1, 0, 1000])
def test_stalling_endpoint_trips_the_client_timeout(peer, tmp_path, send):
    peer.add_stall("/fw/stall.bin", size=4096, send=send)
    t0 = time.monotonic()
    p = subprocess.run(["curl", "-sS", "--noproxy", "*", "--max-time", "1", "-o",
                        str(tmp_path / "s.bin"), peer.url("/fw/stall.bin")],
                       capture_output=True, timeout=30)
    assert p.returncode == 28, p.stderr          # CURLE_OPERATION_TIMEDOUT
    assert time.monotonic() - t0 < 20
    r = peer.wait_request("/fw/stall.bin", timeout=5)[0]
    assert not r.done and r.sent == max(send, 0)


@needs_curl
def test_connection_closed_mid_body(peer, tmp_path):
    peer.add_close("/fw/cut.bin", size=4096, send=100)
    p = subprocess.run(["curl", "-sS", "--noproxy", "*", "--max-time", "10", "-o",
                        str(tmp_path / "c.bin"), peer.url("/fw/cut.bin")],
                       capture_output=True, timeout=30)
    assert p.returncode == 18, p.stderr          # CURLE_PARTIAL_FILE
    assert (tmp_path / "c.bin").stat().st_size == 100


def test_close_releases_a_stalled_client():
    h = HttpPeer()
    h.add_stall("/s", size=10, send=0)
    import socket
    c = socket.create_connection((h.host, h.port), timeout=10)
    c.sendall(b"GET /s HTTP/1.1\r\nHost: x\r\n\r\n")
    h.wait_request("/s", timeout=5)
    t0 = time.monotonic()
    h.close()
    assert time.monotonic() - t0 < 10
    c.close()


def test_wait_request_is_bounded(peer):
    with pytest.raises(WaitTimeout):
        peer.wait_request("/never", timeout=0.2)
