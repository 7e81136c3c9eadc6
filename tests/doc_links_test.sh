#!/usr/bin/env bash
# Holds scripts/check-doc-links.sh to its word on small trees of documents: a tree whose links
# all resolve passes, and each kind of broken link fails the check and is named with its file
# and line. tests/doc_links_test.sh CHECKER
set -euo pipefail
checker="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# A tree whose every relative link resolves, beside things that look like links but are not.
MakeGoodTree() {
  local t="$1"
  mkdir -p "$t/docs" "$t/bench" "$t/scripts"
  : > "$t/docs/demo.png"
  : > "$t/scripts/run-demo.sh"
  cat > "$t/README.md" <<'EOF'
# Title
![the demo](docs/demo.png) and [architecture](docs/architecture.md), [a part](docs/architecture.md#threads).
[the script](scripts/run-demo.sh "runs the demo"), [the folder](scripts/), [results](bench/RESULTS.md).
[web](https://example.org/x.md) [mail](mailto:someone@example.org) [here](#title)
A code span is no link: `[x](missing-in-span.md)`.
```
[fenced](missing-in-fence.md)
```
EOF
  cat > "$t/docs/architecture.md" <<'EOF'
# Architecture
Back to the [README](../README.md), on to [testing](testing.md#trees) and [<angled>](<testing.md>).
EOF
  echo "# Testing" > "$t/docs/testing.md"
  echo "# Results, see [the README](../README.md)" > "$t/bench/RESULTS.md"
}

# Expect: CASE NAME, expected status (0 or 1), text that must appear in the output ("" none).
Expect() {
  local name="$1" want="$2" text="$3" tree="$4" out status
  set +e
  out="$(bash "$checker" "$tree" 2>&1)"
  status=$?
  set -e
  if [ "$status" -ne "$want" ]; then
    echo "FAIL $name: status $status, expected $want; output:"; echo "$out"
    failures=$((failures + 1))
  elif [ -n "$text" ] && ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL $name: output lacks \"$text\"; output:"; echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

t="$work/good"; MakeGoodTree "$t"
Expect "every link resolves" 0 "10 relative link(s) in 4 file(s), all present" "$t"

t="$work/readme"; MakeGoodTree "$t"
echo "See [platform](docs/platform.md)." >> "$t/README.md"
Expect "README names a missing document" 1 "README.md:9: broken link: docs/platform.md" "$t"

t="$work/image"; MakeGoodTree "$t"
rm "$t/docs/demo.png"
Expect "README shows a missing picture" 1 "README.md:2: broken link: docs/demo.png" "$t"

t="$work/docs"; MakeGoodTree "$t"
echo "Up to [the source](../engine/main.cpp#L3)." >> "$t/docs/testing.md"
Expect "a document in docs/ names a missing file" 1 "docs/testing.md:2: broken link: ../engine/main.cpp#L3" "$t"

t="$work/second"; MakeGoodTree "$t"
echo "[one](docs/testing.md) and [two](docs/gone.md \"a title\")" >> "$t/docs/architecture.md"
Expect "the second link of a line is missing" 1 "docs/architecture.md:3: broken link: docs/gone.md" "$t"

t="$work/results"; MakeGoodTree "$t"
echo "[the benchmark](bench_engine.sh)" >> "$t/bench/RESULTS.md"
Expect "the results name a missing benchmark" 1 "bench/RESULTS.md:2: broken link: bench_engine.sh" "$t"

t="$work/empty"; mkdir -p "$t"
Expect "a tree without documents is an error" 2 "no README.md" "$t"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
