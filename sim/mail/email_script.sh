#!/bin/sh
# The mail agent of the receiver's e-mail notices: sends "email.txt", which
# lies next to this script, through an SMTP server with curl.
#
#   email_script.sh <sender> <SMTP host> <SMTP port> <user>   (password on standard input)
#   email_script.sh <sender> <SMTP host> <SMTP port> 0 0      (no login)
#
# The recipient is the message's "To:" line. The outcome is left next to the
# script: "EmailOk.log", or "EmailNotOk.log" whose first line is curl's exit
# code. The password never appears on a command line: curl reads the login
# from its standard input.
case "${1:-}" in
  --help | -h)
    echo "usage: email_script.sh <sender> <SMTP host> <SMTP port> <user>   (password on standard input)"
    echo "       email_script.sh <sender> <SMTP host> <SMTP port> 0 0      (no login)"
    echo "  sends email.txt, next to the script; leaves EmailOk.log or EmailNotOk.log there"
    echo "  -h, --help  print this usage and do nothing else"
    exit 0
    ;;
esac
cd "$(dirname "$0")" || exit 1
sender=$1
host=$2
port=$3
user=$4
dest=$(sed -n 's/^To: \(.*\)\r$/\1/p' email.txt | head -n 1)
rm -f EmailOk.log EmailNotOk.log
if [ "$user" = 0 ] || [ -z "$user" ]; then
  curl --silent --url "smtp://$host:$port" --mail-from "$sender" --mail-rcpt "$dest" --upload-file email.txt \
    < /dev/null
else
  IFS= read -r password
  # curl's configuration syntax: backslash and double quote escaped.
  login=$(printf '%s:%s' "$user" "$password" | sed 's/[\\"]/\\&/g')
  printf 'user = "%s"\n' "$login" |
    curl --silent --config - --url "smtp://$host:$port" --mail-from "$sender" --mail-rcpt "$dest" \
      --upload-file email.txt
fi
code=$?
if [ "$code" -eq 0 ]; then
  echo 0 > EmailOk.tmp && mv EmailOk.tmp EmailOk.log
else
  echo "$code" > EmailNotOk.tmp && mv EmailNotOk.tmp EmailNotOk.log
fi
