#!/usr/bin/env bash
# Checks that the C++ files of src/, tests/, bench/, fuzz/ and desktop/ read
# as .clang-format says, with Debian's clang-format 14 (scripts/deps.sh
# installs it; another version lays some lines out otherwise). Lists the
# files that do not and fails.
#
#   scripts/check_format.sh          check
#   scripts/check_format.sh --fix    format those files in place
set -euo pipefail
cd "$(dirname "$0")/.."

format=${CLANG_FORMAT:-clang-format-14}
if ! "$format" --version 2>/dev/null | grep -q 'version 14\.'; then
  echo "check_format: $format is not clang-format 14 (scripts/deps.sh installs it)" >&2
  exit 2
fi

patterns=()
for dir in src tests bench fuzz desktop; do
  for ext in cpp cc h hpp ipp inc; do patterns+=("$dir/*.$ext"); done
done
mapfile -d '' files < <(git ls-files -z -- "${patterns[@]}")

if [[ "${1:-}" == "--fix" ]]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 40 -P "${JOBS:-4}" "$format" -i --style=file
  exit 0
fi

# --dry-run --Werror reports every place that would change, one line each
# ("file:line:column: error: code should be clang-formatted").
# Each batch reports into a file of its own, so parallel reports do not mix.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT
status=0
printf '%s\0' "${files[@]}" | REPORTS=$reports xargs -0 -n 40 -P "${JOBS:-4}" \
  sh -c 'exec "$0" --dry-run --Werror --style=file "$@" 2>"$(mktemp -p "$REPORTS")"' "$format" || status=$?
report=$(cat "$reports"/*)
unformatted=$(sed -nE 's/^([^:]+):[0-9]+:[0-9]+: error: code should be clang-formatted.*/\1/p' <<<"$report" | sort -u)
if [[ -n "$unformatted" ]]; then
  echo "$unformatted"
  echo "check_format: $(wc -l <<<"$unformatted") of ${#files[@]} files are not formatted;" \
    "scripts/check_format.sh --fix formats them" >&2
  exit 1
fi
if ((status)); then
  echo "$report" >&2
  exit 1
fi
echo "check_format: ${#files[@]} files formatted"
