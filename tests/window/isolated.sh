#!/bin/sh
# Runs a command in network and mount namespaces of its own: only loopback is
# up, so nothing the launcher or its page may look up (the maker's web site,
# the built-in servers) can leave the machine, not even as a DNS query; and
# the X socket folder is private, so X servers of suites running at once
# cannot take each other's display.
exec unshare --net --mount sh -c \
    'mkdir -p /tmp/.X11-unix && mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix && ip link set lo up && exec "$@"' sh "$@"
