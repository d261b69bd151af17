#!/bin/sh
# First-start preparation of the storage client, run once by the program,
# hidden. The line between the two markers below is the client's full path,
# put in place by the program before the run. Running this again does no harm.
client=$(cat <<'OMBRIX_CLIENT_PATH'
replace
OMBRIX_CLIENT_PATH
)
folder=$(dirname "$client")

[ -f "$client" ] && chmod 0755 "$client"

# The client keeps its aliases (and so the account's keys) in this folder:
# only the user may enter it.
config="${OMBRIX_MC_CONFIG_DIR:-$HOME/.config/ombrix/mc}"
mkdir -p "$config" && chmod 0700 "$config"

# Certificate authorities that come with the program are trusted by the client too.
if [ -d "$folder/certs" ]; then
    mkdir -p "$config/certs/CAs"
    for ca in "$folder"/certs/*.crt "$folder"/certs/*.pem; do
        [ -f "$ca" ] && cp -f "$ca" "$config/certs/CAs/"
    done
fi
exit 0
