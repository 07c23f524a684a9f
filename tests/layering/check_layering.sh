#!/usr/bin/env bash
# The layering of src/, checked two ways:
# 1. The build refuses a wrong include: a probe file compiled with the very flags of a library's
#    own sources (from compile_commands.json) fails when it includes a header of a layer above
#    or beside it, and compiles when it includes one the library links.
# 2. Every source of the build finds each of its includes under its own roots (a check of the
#    whole tree in seconds, without compiling it).
# 3. The source keeps the order docs/architecture.md gives ("Layer order:"): no file of a folder
#    includes a header of a folder that comes later in that order.
# Usage: check_layering.sh SOURCE_DIR BINARY_DIR CXX
set -uo pipefail
src=$1 bin=$2 cxx=$3
commands=$bin/compile_commands.json
failed=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The compile command of the first source of a folder, with the source and output left out.
flags_of() {
    python3 - "$commands" "$src/$1/" <<'PY'
import json, shlex, sys
entries = json.load(open(sys.argv[1]))
folder = sys.argv[2]
for entry in entries:
    name = entry["file"]
    if name.startswith(folder) and "/" not in name[len(folder):] and not name.endswith("_test.cpp"):
        words = shlex.split(entry["command"])
        out, skip = [], False
        for word in words[1:]:
            if skip:
                skip = False
                continue
            if word in ("-o", "-c"):
                skip = word == "-o"
                continue
            if word == name or word.endswith(".cpp"):
                continue
            out.append(word)
        print(" ".join(shlex.quote(w) for w in out))
        break
PY
}

probe() {  # folder header expectation(builds|fails)
    local folder=$1 header=$2 expected=$3 flags
    flags=$(flags_of "$folder")
    if [ -z "$flags" ]; then
        echo "✗ no compile command for a source of $folder"
        failed=1
        return
    fi
    printf '#include "%s"\n' "$header" >"$scratch/probe.cpp"
    if (cd "$bin" && eval "$cxx $flags -fsyntax-only $scratch/probe.cpp") >"$scratch/out" 2>&1; then
        got=builds
    else
        got=fails
    fi
    if [ "$got" = "$expected" ]; then
        echo "✓ $folder including $header $got"
    else
        echo "✗ $folder including $header $got, expected: $expected"
        sed -n 1,5p "$scratch/out"
        failed=1
    fi
}

# Downward includes build.
probe src/lib platform/variant.h builds
probe src/export lib/guard.h builds
probe src/backend payment/ics_client.h builds
probe src/cli export/register.h builds
# Upward and sideways includes fail.
probe src/platform lib/guard.h fails
probe src/lib host/home.h fails
probe src/lib export/register.h fails
probe src/host export/register.h fails
probe src/export confirmation/register.h fails
probe src/export cli/commands.h fails
probe src/payment backend/register.h fails
probe src/requisition payment/register.h fails
probe src/export sim/gateway/register.h fails
probe src/app cli/commands.h fails
# The product's registry holds no simulator: src/app cannot reach one.
probe src/app sim/gateway/register.h fails
probe src/app sim/backend/register.h fails

# Every include of every source under its own roots.
python3 "$(dirname "$0")/resolve_includes.py" "$commands" "$src" || failed=1

# The documented order.
order=$(sed -n 's/^Layer order: *//p' "$src/docs/architecture.md" | head -1)
if [ -z "$order" ]; then
    echo "✗ docs/architecture.md gives no \"Layer order:\" line"
    failed=1
else
    read -r -a layers <<<"$order"
    for ((i = 0; i < ${#layers[@]}; i++)); do
        folder=${layers[$i]}
        for ((j = i + 1; j < ${#layers[@]}; j++)); do
            above=${layers[$j]}
            hits=$(grep -rln --include='*.cpp' --include='*.h' "#include \"$above/" "$src/src/$folder" 2>/dev/null |
                grep -v -e '_test\.cpp$' -e '_test_[a-z_]*\.h$' -e 'test_shop\.h$' -e '_test_fixture\.h$' || true)
            if [ -n "$hits" ]; then
                echo "✗ $folder includes $above, which comes later in the layer order:"
                echo "$hits" | sed "s|$src/||; s/^/    /"
                failed=1
            fi
        done
    done
    [ $failed -eq 0 ] && echo "✓ the sources keep the layer order: $order"
fi
exit $failed
