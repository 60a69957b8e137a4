#!/usr/bin/env bash
# Fails when the library exports a symbol other than the QK_, Qk and BC_Qk functions.
set -euo pipefail
lib=$1
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v -E '^(QK_|Qk|BC_Qk)' || true)
if [ -n "$bad" ]; then
  echo "unexpected exports:"; echo "$bad"; exit 1
fi
echo "exports: $(nm -D --defined-only "$lib" | wc -l) interface functions"
