# cmake -DIN=... -DOUT=... -DPORTAL_ROOT=... -DMAKER_SITE=... -P substitute.cmake
# Writes IN to OUT with the shared addresses put in for their placeholders.
file(READ "${IN}" text)
string(REPLACE "__PORTAL_ROOT__" "${PORTAL_ROOT}" text "${text}")
string(REPLACE "__MAKER_SITE__" "${MAKER_SITE}" text "${text}")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
