#!/usr/bin/env bash
# Runs the built avitool as a user would, next to ffmpeg/ffprobe: avitool_test.sh TOOL CASE
set -euo pipefail
TOOL=$1; CASE=$2
WORK=${KEEP:-$(mktemp -d)}; trap 'kill $(jobs -p) 2>/dev/null || true; [ -n "${KEEP:-}" ] || rm -rf "$WORK"' EXIT; cd "$WORK"
command -v ffmpeg >/dev/null || { echo "ffmpeg not installed: skipped"; exit 0; }

die() { echo "FAIL: $*" >&2; exit 1; }
# Runs the tool expecting exit status $1; stderr goes to err.
expect() { local want=$1; shift; local rc=0; "$TOOL" "$@" 2>err >out || rc=$?; [ $rc = "$want" ] || die "exit $rc, not $want: $* ($(cat err))"; }
has() { grep -q -- "$1" "${2:-err}" || die "'$1' missing in: $(cat "${2:-err}")"; }
# Frame hashes of any input, as ffmpeg decodes it to packed RGB.
hashes() { ffmpeg -v error "${@:2}" -i "$1" -map 0:v -pix_fmt rgb24 -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'; }
probe() { ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of csv=p=0 "$1"; }
# A value from a JSON file; non-finite numbers and invalid UTF-8 fail the test.
jget() { python3 -c 'import json,sys
d=json.load(open(sys.argv[1],encoding="utf-8"),parse_constant=lambda c:sys.exit("non-finite "+c))
print(eval(sys.argv[2]))' "$1" "$2"; }
sources() {
  ffmpeg -v error -f lavfi -i testsrc=size=35x21:rate=10 -t 1 img_%03d.png
  ffmpeg -v error -f lavfi -i sine=f=440:r=22050 -t 1.03 -ac 2 -c:a pcm_s16le in.wav
}

case $CASE in
roundtrip)  # create -> info --json -> frames -> check, each compared with ffprobe/ffmpeg
  sources
  "$TOOL" create out.avi --fps 30000/1001 --images . --audio in.wav
  "$TOOL" info --json out.avi > info.json
  for f in 0v{codec_name,pix_fmt,width,height,r_frame_rate,nb_frames} 1a{codec_name,sample_rate,channels}; do
    [ "$(jget info.json "d['streams'][${f:0:1}]['${f:2}']")" = "$(probe out.avi "${f:1:1}" "${f:2}")" ] || die "$f differs from ffprobe"
  done
  "$TOOL" frames out.avi -o png
  [ "$(hashes 'img_%03d.png')" = "$(hashes png/frame_%06d.png)" ] || die "exported PNGs differ from the sources"
  [ "$(hashes out.avi)" = "$(hashes 'img_%03d.png')" ] || die "ffmpeg decodes other frames"
  "$TOOL" frames out.avi -o - --format ppm --range 3:5 > two.ppm
  [ "$(hashes two.ppm -f ppm_pipe | wc -l)" = 2 ] || die "ppm range"
  expect 0 check out.avi; has ': ok$' out
  for row in "25 25/1" "29.97 2997/100" "12.5 25/2"; do set -- $row  # --fps as ffprobe reads it back
    "$TOOL" create -y f.avi --fps $1 --images .
    [ "$(probe f.avi v r_frame_rate)" = $2 ] || die "--fps $1 gave $(probe f.avi v r_frame_rate)"
  done
  ;;
depths)  # every bit depth through create -> check -> frames, as ffmpeg sees it; 32 bits opaque
  sources
  for bits in 8 16 24 32; do
    "$TOOL" -q create d$bits.avi --fps 10 --bits $bits --images .
    expect 0 check d$bits.avi
    "$TOOL" frames d$bits.avi -o f$bits
    [ "$(hashes "f$bits/frame_%06d.png")" = "$(hashes d$bits.avi)" ] || die "$bits bits: ours and ffmpeg's frames differ"
  done
  [ "$(ffmpeg -v error -i d32.avi -vf alphaextract -f rawvideo - | tr -d '\377' | wc -c)" = 0 ] || die "alpha is not 255"
  ;;
raw)  # ffmpeg's rawvideo pipes, both ways, in each pixel format
  sources
  for row in "24 bgr24" "32 bgra" "16 rgb555le" "8 pal8"; do set -- $row
    ffmpeg -v error -i 'img_%03d.png' -f rawvideo -pix_fmt $2 - | tee $2.raw | "$TOOL" create r$1.avi --size 35x21 --fps 10 --bits $1 --raw -
    [ "$(hashes r$1.avi)" = "$(hashes $2.raw -f rawvideo -pix_fmt $2 -s 35x21)" ] || die "$2 pipe in: frames differ"
    for s in "" --strict; do "$TOOL" frames $s r$1.avi -o - | cmp - $2.raw || die "$2 pipe out $s: bytes differ"; done
  done
  ffmpeg -v error -i 'img_%03d.png' -vf "split[a][b];[b]palettegen=stats_mode=single[p];[a][p]paletteuse=new=1" \
    -f rawvideo -pix_fmt pal8 p.raw; expect 1 create p.avi --size 35x21 --fps 10 --bits 8 --raw - <p.raw; has 'changes the palette'
  "$TOOL" frames r24.avi -o - --avi-layout | "$TOOL" create a.avi --size 35x21 --fps 10 --raw - --avi-layout
  cmp <("$TOOL" frames a.avi -o -) <("$TOOL" frames r24.avi -o -) || die "stored layout round trip"
  ;;
audio)  # WAV in and out through libsndfile: same samples, no padding, clear refusals
  sources
  ffmpeg -v error -f lavfi -i sine=r=8000 -t 0.77 -ac 3 -c:a pcm_s16le ext.wav  # WAVE_FORMAT_EXTENSIBLE
  ffmpeg -v error -i in.wav -c:a pcm_u8 u8.wav
  for w in in ext u8; do
    "$TOOL" create a$w.avi --fps 10 --images . --audio $w.wav
    "$TOOL" audio a$w.avi -o back$w.wav
    cmp <(ffmpeg -v error -i back$w.wav -f s16le -) <(ffmpeg -v error -i $w.wav -f s16le -) || die "$w: audio differs"
  done
  for c in pcm_s24le pcm_f32le; do
    ffmpeg -v error -i in.wav -c:a $c $c.wav
    expect 1 create x.avi --fps 10 --images . --audio $c.wav; has 'pcm_s16le'; [ ! -e x.avi ] || die "output made"
  done
  ;;
outputs)  # existing outputs, failed runs, signals, input cut short, a recording killed while it replaced a file
  sources
  echo keep > out.avi
  expect 1 create out.avi --fps 10 --images .; has 'out.avi exists'
  expect 1 create -y out.avi --fps 10 --size 36x21 --images .; has 'is 35x21, not 36x21'
  [ "$(cat out.avi)" = keep ] && [ ! -e out.avi.part ] || die "a failed create changed the output"
  expect 0 create -y out.avi --fps 10 --images .
  echo keep > w.wav; "$TOOL" create s.avi --fps 10 --images . --audio in.wav
  expect 1 audio s.avi -o w.wav; has 'w.wav exists'
  frame=$((35 * 21 * 3))
  head -c $((frame * 3 + 100)) /dev/urandom >cut.raw
  expect 1 create c.avi --size 35x21 --fps 10 --raw - <cut.raw; has 'its 100 bytes (of 2205) were dropped; c.avi holds the 3 frames'
  cmp <("$TOOL" frames c.avi -o -) <(ffmpeg -v fatal -f rawvideo -pix_fmt bgr24 -s 35x21 -i cut.raw -f rawvideo -) || die "cut input"
  for sig in INT TERM KILL; do  # a killed recording replacing out.avi is out.avi.part, found by its name
    mkfifo p$sig; "$TOOL" create -y out.avi --size 35x21 --fps 10 --raw - --checkpoint 0.2 < p$sig & pid=$!
    (head -c $((frame * 3)) /dev/urandom; sleep 4) > p$sig &
    for _ in $(seq 50); do [ -s out.avi.part ] && break; sleep 0.1; done
    sleep 0.6; rc=0; kill -$sig $pid; wait $pid || rc=$?
    [ $rc = $((128 + $(kill -l $sig))) ] || die "SIG$sig: exit $rc"
    [ "$sig" = KILL ] || { [ "$(probe out.avi v nb_frames)" = 3 ] && [ ! -e out.avi.part ]; } || die "SIG$sig: not finished"
  done
  [ "$(probe out.avi.part v nb_frames)" = 3 ] || die "the killed recording does not play"
  for c in "info out.avi" "check out.avi" "repair out.avi r.avi"; do expect 0 $c; has 'reading out.avi.part'; done
  ;;
usage)  # exit statuses, messages, ranges
  sources; "$TOOL" create ok.avi --fps 10 --images .
  for args in "" "info" "info a b" "frames ok.avi" "create x.avi --fps 10" "--bogus info ok.avi" "create x.avi --images . --fps 10 --bits 12" \
      "bogus ok.avi" "create x.avi --images . --fps abc" "create x.avi --raw - --fps 10 --size banana" "repair ok.avi x.avi --bits 7" \
      "create x.avi --images . --fps 0" "create x.avi --images . --fps 1/0" "frames ok.avi -o - --range 3:2" "frames ok.avi -o - --range a:b"; do
    expect 2 $args; has '^Usage: avitool'
  done
  expect 0 --version; has 1.0.0 out
  expect 1 frames ok.avi -o - --range 0:11; expect 0 frames ok.avi -o - --range 9:10
  expect 1 info missing.avi; has 'no such file'
  expect 1 info .; has 'is a directory'
  expect 1 info --json missing.avi; [ "$(jget out "d['error']['code']")" = 3 ] || die "no error object"
  mkdir 'a:'; expect 0 create file:a:/b.avi --fps 10 --images .; expect 0 info file:a:/b.avi; expect 0 check ./a:/b.avi
  # the progress bar on a terminal: fitted to its width, never swallowing an error; -q silences it
  mkdir t; touch t/frame_000005.png; script -qc "stty cols 50; '$TOOL' frames ok.avi -o t" /dev/null | tr '\r' '\n' > tty || true
  grep -q '^avitool: .*frame_000005.png exists' tty && grep -q 'left' tty && ! awk '/left/ && length > 50' tty | grep -q . || die "bar: $(cat -v tty)"
  ! script -qc "'$TOOL' -q frames -y ok.avi -o t" /dev/null | grep -q left || die "-q draws"
  for sub in info frames audio create check; do "$TOOL" $sub --help | grep -q 'Exit status' || die "$sub --help"; done
  ;;
hostile)  # damaged headers give clear errors, never a crash; info --json stays valid JSON
  sources; "$TOOL" create ok.avi --fps 10 --images .
  cp ok.avi $'name\xff.avi'; "$TOOL" info --json $'name\xff.avi' > j; jget j "d['format']['filename']" | grep -q 'xFF' || die "name"
  # height 65536 in the main header and the bitmap header; a zero rate; a first frame of 1 byte
  python3 - <<'PY'
import struct
d = bytearray(open('ok.avi', 'rb').read())
def patch(name, edits):
    b = bytearray(d)
    for tag, off, fmt, v in edits:
        struct.pack_into(fmt, b, b.find(tag) + off, v)
    open(name, 'wb').write(b)
patch('tall.avi', [(b'avih', 8 + 36, '<I', 65536), (b'strf', 8 + 8, '<i', 65536)])
patch('rate0.avi', [(b'strh', 8 + 20, '<I', 0), (b'strh', 8 + 24, '<I', 0)])
patch('chunk1.avi', [(b'ix00', 8 + 24 + 4, '<I', 1)])
PY
  for f in tall rate0 chunk1; do
    for cmd in "info --json" "frames -o dir$f" "check"; do
      rc=0; "$TOOL" $cmd $f.avi >out 2>err || rc=$?
      [ $rc -le 1 ] || die "$cmd $f.avi: exit $rc"
      [ "$cmd" != "info --json" ] || jget out "len(d)" >/dev/null || die "$f: invalid JSON"
    done
  done
  expect 1 frames tall.avi -o d; has 'unsupported frame geometry 35x65536'
  expect 1 check chunk1.avi; has 'states 1$' out
  # a second audio track is listed, not dropped
  ffmpeg -v error -f lavfi -i testsrc=size=32x16:d=0.5 -f lavfi -i sine=d=0.5 -f lavfi -i sine=d=0.5 -map 0 -map 1 -map 2 \
    -c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le two.avi
  "$TOOL" info --json two.avi > j; [ "$(jget j "[s['read'] for s in d['streams']]")" = "[True, True, False]" ] || die "$(cat j)"
  ffmpeg -v error -f lavfi -i testsrc=size=32x16:d=0.5 -f lavfi -i sine=d=0.5 -c:v rawvideo -pix_fmt bgr24 -c:a mp3 mp3.avi
  "$TOOL" info --json mp3.avi > j || true; [ "$(jget j "d['streams'][1]['codec_name'], d['streams'][1]['read']")" = "('mp3', False)" ] || die "$(cat j)"
  ;;
mjpeg)  # JPEG files in and out of MJPEG AVIs, byte for byte as ffmpeg copies them
  mkdir j; ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mjpeg -q:v 3 j/%03d.jpg
  "$TOOL" create m.avi --fps 10 --images j
  [ "$(probe m.avi v codec_name,width,height,nb_frames)" = "mjpeg,64,48,10" ] || die "ffprobe: $(probe m.avi v codec_name,width)"
  mkdir c; ffmpeg -v error -i m.avi -c:v copy -f image2 c/%03d.jpg
  for f in j/*.jpg; do cmp "$f" "c/${f#j/}" || die "ffmpeg copies other bytes of $f"; done
  ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mjpeg ff.avi
  mkdir ours theirs; "$TOOL" frames ff.avi -o ours; ffmpeg -v error -i ff.avi -c:v copy -f image2 theirs/%06d.jpg
  [ "$(cat ours/*.jpg | md5sum)" = "$(cat theirs/*.jpg | md5sum)" ] || die "exported JPEGs differ"
  ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 0.3 -c:v ffv1 v.avi
  "$TOOL" frames v.avi -o o; ls o | grep -q 'FFV1.raw$' || die "FOURCC not in the names: $(ls o)"
  ;;
remote)  # nginx on loopback: failed uploads keep their bytes, errors say what happened, no credentials shown
  command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || { echo "nginx not installed: skipped"; exit 0; }
  sources; mkdir -p www/norange logs spool; port=$((20000 + RANDOM % 20000)); tls=$((port + 1))
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout key.pem -out cert.pem 2>/dev/null
  cat > nginx.conf <<CONF
daemon off; master_process off; pid $WORK/nginx.pid; error_log $WORK/logs/error.log;
events {} http { access_log off; client_body_temp_path $WORK/logs; client_max_body_size 0; root $WORK/www;
  server { listen 127.0.0.1:$port; location / { dav_methods PUT; } location /norange/ { max_ranges 0; }
    location /403/ { return 403; } location /405/ { return 405; } location /500/ { return 500; } }
  server { listen 127.0.0.1:$tls ssl; ssl_certificate $WORK/cert.pem; ssl_certificate_key $WORK/key.pem; } }
CONF
  "$(command -v nginx || echo /usr/sbin/nginx)" -p "$WORK" -c "$WORK/nginx.conf" -e "$WORK/logs/error.log" & 
  for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
  url=http://user:secret@127.0.0.1:$port
  for st in 403 405 500; do
    TMPDIR=$WORK/spool expect 1 create $url/$st/o.avi --fps 10 --images . --audio in.wav
    has "$st"; ! grep -q secret err || die "credentials printed"
    kept=$(sed -n 's/.*kept at \([^ )]*\).*/\1/p' err); [ -f "$kept" ] || die "bytes not kept: $(cat err)"
    [ "$(hashes "$kept")" = "$(hashes 'img_%03d.png')" ] || die "kept file differs"
  done
  expect 0 create $url/up.avi --fps 30000/1001 --images .; cmp <("$TOOL" frames www/up.avi -o -) <("$TOOL" frames $url/up.avi -o -)
  [ "$(probe www/up.avi v r_frame_rate)" = 30000/1001 ] || die "an upload without the exact rate"
  expect 0 repair $url/up.avi rep.avi; cmp <("$TOOL" frames rep.avi -o -) <("$TOOL" frames www/up.avi -o -)
  expect 1 create $url/up.avi --fps 10 --images .; has 'up.avi exists; use -y'
  cp www/up.avi www/keep.avi  # a run that fails uploads nothing over what is there
  mkdir s2; head -c 1000 /dev/zero | TMPDIR=$WORK/s2 expect 1 create -y $url/keep.avi --size 35x21 --fps 10 --raw -
  cmp www/keep.avi www/up.avi || die "a failed create replaced the remote file"; [ -z "$(ls -A s2)" ] || die "left $(ls -A s2)"
  expect 1 info --json $url/none.avi; has 404; ! grep -q secret out err || die "credentials in JSON"
  expect 1 info http://127.0.0.1:1/x.avi; has 'connection refused'
  cp www/up.avi www/norange/; expect 0 check $url/norange/up.avi; has 'ignores byte ranges; reading it through a local copy'
  cmp <("$TOOL" frames $url/norange/up.avi -o - 2>/dev/null) <("$TOOL" frames www/up.avi -o -) || die "no-range server read"
  expect 1 info https://127.0.0.1:$tls/up.avi; has 'TLS failure'
  CURL_CA_BUNDLE=$WORK/cert.pem expect 0 info https://127.0.0.1:$tls/up.avi
  # the plug-in's own reads, driven directly (REMOTE_TESTS: the program built from tests/remote)
  [ -z "${REMOTE_TESTS:-}" ] || AVI_TEST_HTTP=http://127.0.0.1:$port AVI_TEST_WWW=$WORK/www "$REMOTE_TESTS" >handler.log ||
    die "handler tests: $(grep -A5 Failure handler.log)"
  ;;
s3)  # s3:// through the remote plug-in against a Swift server with its S3 API; boto3 is the other client
  command -v swift-proxy-server >/dev/null || { echo "Swift not installed: skipped"; exit 0; }
  sources; "$TOOL" create ref.avi --fps 10 --images . --audio in.wav
  mkdir swift; ep=$("$(dirname "$0")/../../scripts/s3-test-server.sh" start "$WORK/swift") || die "no S3 server"
  trap 'kill $(jobs -p) 2>/dev/null; "$(dirname "$0")/../../scripts/s3-test-server.sh" stop "$WORK/swift"; rm -rf "$WORK"' EXIT
  export AWS_ACCESS_KEY_ID=test:tester AWS_SECRET_ACCESS_KEY=testing AWS_ENDPOINT_URL=$ep AWS_REGION=us-east-1
  boto() { /usr/bin/python3 -c "import boto3, os, sys; s = boto3.client('s3', endpoint_url=os.environ['AWS_ENDPOINT_URL'])
getattr(s, sys.argv[1])(*sys.argv[2:])" "$@"; }
  /usr/bin/python3 -c "import boto3, os; boto3.client('s3', endpoint_url=os.environ['AWS_ENDPOINT_URL']).create_bucket(Bucket='media')"
  boto upload_file ref.avi media 'dir/clip one.avi'
  url="s3://media/dir/clip one.avi"
  cmp <("$TOOL" frames "$url" -o -) <("$TOOL" frames ref.avi -o -) || die "frames over s3 differ"
  "$TOOL" audio "$url" -o a.wav && cmp <(ffmpeg -v error -i a.wav -f s16le -) <(ffmpeg -v error -i in.wav -f s16le -) || die "audio"
  "$TOOL" frames ref.avi -o - | "$TOOL" create s3://media/new.avi --size 35x21 --fps 10 --raw -
  boto download_file media new.avi new.avi; cmp <("$TOOL" frames new.avi -o -) <("$TOOL" frames ref.avi -o -) || die "written"
  expect 1 create s3://media/new.avi --fps 10 --images .; has 's3://media/new.avi exists; use -y'
  expect 0 create -y s3://media/new.avi --fps 10 --images .; [ "$("$TOOL" info --json s3://media/new.avi | jget /dev/stdin \
    "d['streams'][0]['nb_frames']")" = 10 ] || die "-y did not replace the object"
  cat >dask_s3.py <<'PY'
import sys, avi, numpy as np
from dask.distributed import Client, LocalCluster
if __name__ == "__main__":  # worker processes import this file
    with LocalCluster(n_workers=2, processes=True, threads_per_worker=1) as cluster, Client(cluster):
        assert np.array_equal(avi.dask_array(sys.argv[1], frames_per_chunk=3).compute(), avi.open("ref.avi")[:])
PY
  py=$(dirname "$TOOL")/../python  # not built in sanitizer builds
  [ ! -d "$py/avi" ] || PYTHONPATH=$py /usr/bin/python3 dask_s3.py "$url" || die "Python and dask over s3"
  # Larger than a part, through a link with a round trip of 20 ms: the parts upload while the file is written,
  # a connection dropped in a part is retried, and reading runs ahead in parallel.
  big() { ffmpeg -v error -f lavfi -i testsrc=size=640x480:rate=25 -frames:v 30 -f rawvideo -pix_fmt bgr24 -; }
  link() { rm -f port; python3 "$(dirname "$0")/../../bench/latency_proxy.py" --to "${ep#http://}" "$@" >port &
    until [ -s port ]; do sleep 0.1; done; far=http://127.0.0.1:$(cat port); }
  link --rtt-ms 20 --drop-after 3000000
  big | AWS_ENDPOINT_URL=$far "$TOOL" create s3://media/big.avi --size 640x480 --fps 25 --raw - || die "multipart upload"
  boto download_file media big.avi big.avi; md5=$(big | md5sum)
  [ "$(ffmpeg -v error -i big.avi -f rawvideo -pix_fmt bgr24 - | md5sum)" = "$md5" ] || die "ffmpeg decodes other frames"
  [ "$(AWS_ENDPOINT_URL=$far "$TOOL" frames s3://media/big.avi -o - | md5sum)" = "$md5" ] || die "read ahead"
  link --drop-after 3000000 --drops 99
  big | TMPDIR=$WORK AWS_ENDPOINT_URL=$far expect 1 create s3://media/lost.avi --size 640x480 --fps 25 --raw -
  has 'tried 4 times); the upload was aborted, and the bytes not uploaded are kept at'
  /usr/bin/python3 -c "import boto3, os
assert 'Uploads' not in boto3.client('s3', endpoint_url=os.environ['AWS_ENDPOINT_URL']).list_multipart_uploads(Bucket='media')" ||
    die "parts left behind"
  AWS_SECRET_ACCESS_KEY=wrong expect 1 info "$url"; has 'HTTP status 403 (SignatureDoesNotMatch'; ! grep -q wrong err || die "secret shown"
  expect 1 info s3://media/none.avi; has 'HTTP status 404 (NoSuchKey'
  AWS_ACCESS_KEY_ID= AWS_PROFILE=none HOME=$WORK expect 1 info "$url"; has 'no AWS credentials'
  ;;
large)  # over 4 GiB (label large): RIFF segments below 2 GiB, every frame as given, ffmpeg to the last one
  ffmpeg -v error -f lavfi -i sine=r=48000 -t 68 -ac 2 -c:a pcm_s16le in.wav
  src() { ffmpeg -v error -f lavfi -i testsrc=size=1280x720:rate=25 -frames:v 1700 -f rawvideo -pix_fmt bgr24 -; }
  src | "$TOOL" -q create big.avi --size 1280x720 --fps 25 --raw - --audio in.wav; src | md5sum >src.md5
  python3 - <<'PY' || die "RIFF segments"
import struct
f, pos, n = open('big.avi', 'rb'), 0, 0
size = f.seek(0, 2)
while pos < size:
    f.seek(pos); tag, length, form = struct.unpack('<4sI4s', f.read(12))
    assert (tag, form) == (b'RIFF', b'AVIX' if n else b'AVI ') and length < 1 << 31, (pos, tag, form, length)
    pos, n = pos + 8 + length, n + 1
assert n >= 3 and pos == size > 4 << 30, (n, pos, size)
PY
  expect 0 check big.avi
  [ "$("$TOOL" frames big.avi -o - | md5sum)" = "$(cat src.md5)" ] || die "our frames are not those written"
  [ "$(ffmpeg -v error -i big.avi -f rawvideo -pix_fmt bgr24 - | md5sum)" = "$(cat src.md5)" ] || die "ffmpeg decodes other frames"
  [ "$(ffmpeg -v error -sseof -0.5 -i big.avi -f rawvideo -pix_fmt bgr24 - | tail -c $((1280 * 720 * 3)) | md5sum)" = \
    "$("$TOOL" frames big.avi -o - --range 1699:1700 | md5sum)" ] || die "ffmpeg seeks to another last frame"
  # Killed after its first AVIX segment began: plays to its last checkpoint without repair.
  rm big.avi; mkfifo pipe; F=$((1280 * 720 * 3))
  "$TOOL" -q create k.avi --size 1280x720 --fps 25 --raw - --checkpoint 0.5 <pipe & pid=$!
  (src | head -c $((1000 * F)) || true; sleep 60) >pipe &  # input held open: create waits for more
  for _ in $(seq 600); do [ "$(stat -c%s k.avi)" -gt $((2300 << 20)) ] && break; sleep 0.2; done
  sleep 1.5; kill -9 $pid; wait $pid 2>/dev/null || true
  n=$("$TOOL" info --json --strict k.avi | jget /dev/stdin "d['streams'][0]['nb_frames']")
  [ "$n" -gt 800 ] || die "the strict path reads $n frames of the killed recording"
  [ "$(ffmpeg -v error -i k.avi -frames:v "$n" -f rawvideo -pix_fmt bgr24 - | md5sum)" = "$(src | head -c $((n * F)) | md5sum)" ] ||
    die "ffmpeg decodes other frames from the killed recording"
  echo "killed in an AVIX segment: $n frames up to the last checkpoint"
  ;;
*) die "unknown case $CASE" ;;
esac
echo ok
