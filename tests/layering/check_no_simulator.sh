#!/usr/bin/env bash
# The product holds no simulator: qelorder has no symbol of qel::sim, no product library links a
# simulator library, and no product source includes a header of src/sim.
#   check_no_simulator.sh SOURCE_DIR BINARY_DIR
set -uo pipefail
source_dir=$1
binary_dir=$2
failed=0

symbols=$(nm -C "$binary_dir/qelorder" | grep -c 'qel::sim::')
if [ "$symbols" -ne 0 ]; then
  echo "qelorder holds $symbols symbols of qel::sim::, for instance:"
  nm -C "$binary_dir/qelorder" | grep 'qel::sim::' | head -5
  failed=1
fi

# Written by CMake: each product target and the libraries it links.
if grep -E 'qel_(sim|buyer_sim)' "$binary_dir/product-links.txt"; then
  echo "a product target links a simulator library (above)"
  failed=1
fi

# Tests beside the code (*_test.cpp and their fixtures) may use the simulators.
if grep -rnE '#include *"sim/' "$source_dir/src" --include='*.cpp' --include='*.h' | grep -v "^$source_dir/src/sim/" |
  grep -vE '^[^:]*(_test\.cpp|_fixture\.h|test_shop\.h|_test_[a-z_]*\.h):'; then
  echo "a product source includes a simulator header (above)"
  failed=1
fi

[ "$failed" -eq 0 ] && echo "qelorder holds no simulator: 0 symbols of qel::sim::, no simulator library linked or included"
exit "$failed"
