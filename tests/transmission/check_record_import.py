#!/usr/bin/env python3
"""Independent reader of one record-import request, as a server would read it.

usage: check_record_import.py BODY CONTENT_TYPE KWVIDEO KWSEEK
       check_record_import.py BODY CONTENT_TYPE --picture JPEG

Prints "ok frames=N key=K datetime=D" on success, or "error: ..." and exits 1.
"""
import hashlib
import sys


def fail(text):
    print("error: " + text)
    sys.exit(1)


def parse_form(body, content_type):
    prefix = "multipart/form-data; boundary="
    if not content_type.startswith(prefix):
        fail("content type " + content_type)
    boundary = content_type[len(prefix):].encode()
    delimiter = b"--" + boundary
    if not body.startswith(delimiter + b"\r\n"):
        fail("body does not open with the boundary")
    if not body.endswith(delimiter + b"--\r\n"):
        fail("body does not close with the boundary")
    inner = body[len(delimiter) + 2 : -(len(delimiter) + 4)]
    parts = inner.split(b"\r\n" + delimiter + b"\r\n")
    # The last part ends with CRLF before the closing delimiter.
    if not parts[-1].endswith(b"\r\n"):
        fail("last part not ended by CRLF")
    parts[-1] = parts[-1][:-2]
    form = []
    for part in parts:
        head, sep, content = part.partition(b"\r\n\r\n")
        if not sep:
            fail("part without head")
        headers = head.split(b"\r\n")
        disposition = headers[0].decode()
        if not disposition.startswith('Content-Disposition: form-data; name="'):
            fail("disposition " + disposition)
        name = disposition.split('name="', 1)[1].split('"', 1)[0]
        form.append((name, headers, content))
    return form


def parse_kwdata(payload):
    header = b'Content-type: multipart/mixed/kwdata; boundary="myboundary"\n\n'
    if not payload.startswith(header):
        fail("kwdata stream header")
    at = len(header)
    frames = []
    while at < len(payload):
        end = payload.find(b"\n\n", at)
        if end < 0:
            fail("frame head not closed")
        lines = payload[at:end].split(b"\n")
        if lines[0] != b"--myboundary":
            fail("frame boundary at %d" % at)
        fields = {}
        for line in lines[1:]:
            key, _, value = line.partition(b": ")
            fields[key.decode()] = value.decode()
        for key in ("Streamid", "Content-Type", "Framesize", "Keyframe", "Content-Length", "Timestamp"):
            if key not in fields:
                fail("frame without " + key)
        size = int(fields["Content-Length"])
        start = end + 2
        data = payload[start : start + size]
        if len(data) != size or payload[start + size : start + size + 1] != b"\n":
            fail("frame payload length")
        frames.append((fields, data))
        at = start + size + 1
    return frames


def main():
    body = open(sys.argv[1], "rb").read()
    form = parse_form(body, sys.argv[2])
    if form[0][0] != "kwframe":
        fail("file part is not first")
    names = [name for name, _, _ in form]
    if len(set(names)) != len(names):
        fail("a field twice")
    fields = {name: content.decode() for name, _, content in form[1:]}
    payload = form[0][2]
    if int(fields["buffersize"]) != len(payload):
        fail("buffersize %s for %d bytes" % (fields["buffersize"], len(payload)))
    if fields["sha"] != hashlib.sha256(payload).hexdigest():
        fail("sha")
    if fields["datetime"] != fields["buffertime"]:
        fail("buffertime")
    if sys.argv[3] == "--picture":
        jpeg = open(sys.argv[4], "rb").read()
        expected = (b"--myboundary\nContent-Type: image/jpeg\nContent-Length: %d\nTimestamp: %s\n\n"
                    % (len(jpeg), fields["datetime"].encode())) + jpeg + b"\n"
        if payload != expected or fields.get("format") != "JPEG":
            fail("picture record")
        print("ok frames=1 key=%s datetime=%s" % (fields["key"], fields["datetime"]))
        return
    video = open(sys.argv[3], "rb").read()
    seek = [line.split(":") for line in open(sys.argv[4]).read().splitlines() if line]
    frames = parse_kwdata(payload)
    minute = fields["datetime"][:12]
    wanted = []
    offset = 0
    for line in seek:
        # Lines the uploader cannot use hold no payload.
        if len(line) < 6 or not all(line[:5]):
            continue
        try:
            size = int(line[5].strip())
        except ValueError:
            size = 0
        if line[0].startswith(minute):
            wanted.append((line, video[offset : offset + size]))
        offset += size
    if len(frames) != len(wanted):
        fail("%d frames for %d index lines" % (len(frames), len(wanted)))
    for (fields_, data), (line, expected) in zip(frames, wanted):
        if data != expected or fields_["Timestamp"] != line[0] or fields_["Keyframe"] != line[4]:
            fail("frame at " + line[0])
    print("ok frames=%d key=%s datetime=%s" % (len(frames), fields["key"], fields["datetime"]))


main()
