# The checks of the shell-script tests, sourced by each: one line per check, "ok" or "FAILED"
# with what was found, and a closing "N passed, M failed" whose status is the run's.

passed=0
failed=0

# expect DESCRIPTION COMMAND...: one check, passed when the command succeeds.
expect() {
    local description=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
        echo "ok      $description"
    else
        failed=$((failed + 1))
        echo "FAILED  $description"
    fi
}
equals() { [ "$1" = "$2" ] || { echo "        expected [$2], got [$1]"; return 1; }; }
differs() { [ "$1" != "$2" ] || { echo "        both are [$1]"; return 1; }; }
# The last 20 lines of the text are shown when the words are not in it.
contains() { grep -qF -- "$2" <<<"$1" || { echo "        no [$2] in:"; sed 's/^/        | /' <<<"$1" | tail -n 20; return 1; }; }
lacks() { ! grep -qF -- "$2" <<<"$1" || { echo "        unexpected [$2] in:"; sed 's/^/        | /' <<<"$1"; return 1; }; }

# The closing line; the status is 0 only when every check passed.
report_checks() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
