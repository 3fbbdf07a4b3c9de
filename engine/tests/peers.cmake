# The peer scripts themselves: where an outside tool is missing, each says in
# one line which Debian package to install.
zylar_add_peer_test(PeerSupport.MissingToolsAreNamedInOneLine
  /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/peer/peer_support_check.py)
