#!/usr/bin/env bash
# curl against the camera server over a simulated camera: PUT forms, the
# Accept header, refused hosts, bad and oversized requests; every one is
# answered or refused and the server still answers afterwards.
#   alpaca_curl.sh SERVER
set -u
command -v curl >/dev/null || { echo "SKIP: curl is not installed"; exit 0; }
coproc SERVER { "$1" 1; }
read -r word http disco <&"${SERVER[0]}"
[ "$word" = PORTS ] || { echo "server did not start"; exit 1; }
base="http://127.0.0.1:$http/api/v1/camera/0"
fails=0
expect() {  # what, want, got
  if [ "$2" != "$3" ]; then echo "$1: got [$3], want [$2]"; fails=$((fails + 1)); fi
}
status() { curl -s -o /dev/null -w '%{http_code}' "$@"; }

expect "PUT form" '"ErrorNumber":0' "$(curl -s -X PUT -d 'Connected=true&ClientTransactionID=41' "$base/connected" |
  grep -o '"ErrorNumber":0')"
expect "echoed id" '"ClientTransactionID":41' "$(curl -s -X PUT -d 'Connected=true&ClientTransactionID=41' \
  "$base/connected" | grep -o '"ClientTransactionID":41')"
expect "GET value" '"Value":true' "$(curl -s "$base/connected" | grep -o '"Value":true')"
expect "foreign host" 403 "$(status -H 'Host: attacker.example' "$base/connected")"
expect "loopback host" 200 "$(status -H 'Host: localhost:9' "$base/connected")"
expect "unknown member" 400 "$(status "$base/nosuchthing")"
expect "unknown device" 400 "$(status "http://127.0.0.1:$http/api/v1/camera/7/connected")"
expect "missing parameter" 400 "$(status -X PUT -d 'ClientID=1' "$base/binx")"
expect "unparseable parameter" 400 "$(status -X PUT -d 'BinX=1.5' "$base/binx")"
expect "bad transaction id" 400 "$(status "$base/binx?ClientTransactionID=-4")"
expect "PUT on a read-only member" 405 "$(status -X PUT -d 'x=1' "$base/cameraxsize")"
expect "oversized body" 400 "$(head -c 100000 /dev/zero | tr '\0' a | status -X PUT --data-binary @- "$base/binx")"
big=$(head -c 100000 /dev/zero | tr '\0' a)
code=$(status -H "X-Big: $big" "$base/binx")
case $code in 4*|000) ;; *) expect "oversized header" "4xx" "$code" ;; esac
exec 3<>"/dev/tcp/127.0.0.1/$http" && printf 'NONSENSE \x01\x02\r\n\r\n' >&3 && timeout 5 cat <&3 >/dev/null; exec 3>&-

# An exposure, then the image in both forms.
curl -s -X PUT -d 'NumX=40&ClientID=1' "$base/numx" >/dev/null
curl -s -X PUT -d 'NumY=30' "$base/numy" >/dev/null
curl -s -X PUT -d 'Duration=0.2&Light=true' "$base/startexposure" >/dev/null
for _ in $(seq 100); do
  curl -s "$base/imageready" | grep -q '"Value":true' && break
  sleep 0.1
done
type=$(curl -s -o /dev/null -w '%{content_type}' -H 'Accept: application/imagebytes' "$base/imagearray")
expect "image bytes type" application/imagebytes "$type"
size=$(curl -s -H 'Accept: application/imagebytes' "$base/imagearray" | wc -c)
expect "image bytes size" $((44 + 40 * 30 * 2)) "$size"
expect "JSON image" '{"Type":2,"Rank":2,"Value":[[' "$(curl -s "$base/imagearray" | head -c 29)"
expect "still answers" 200 "$(status "$base/connected")"

exec {SERVER[1]}>&-
wait
[ $fails -eq 0 ]
