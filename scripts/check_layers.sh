#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder it may not use, when a library links
# one it may not, or when a public header of include/ reaches into src/. Layers point down:
#
#   base <- imgproc <- calibration_corrections, depth, postproc <- correction <- sdk <- camera
#        <- python
#
# and config_parser and evk_standin (the USB kit library's stand-in) stand alone. Siblings of one
# layer (calibration_corrections, depth, postproc) do not include each other. Every folder may
# include itself, the public headers of include/ and src/qo_namespaces.h. A subfolder counts as
# part of its folder, except that a sealed subfolder (the post-processing filters) includes
# nothing of its folder outside it. Tests and benchmarks sit above everything and are not checked.
#
# Usage: scripts/check_layers.sh [ROOT]   (ROOT defaults to the checkout holding this script)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}

# folder -> the folders it may include (and link), lowest layer first.
declare -A may=(
  [base]=""
  [imgproc]="base"
  [calibration_corrections]="base imgproc"
  [depth]="base imgproc"
  [postproc]="base imgproc"
  [correction]="base imgproc calibration_corrections depth"
  [sdk]="base imgproc calibration_corrections depth postproc correction"
  [camera]="base imgproc calibration_corrections depth postproc correction sdk config_parser evk_standin"
  [python]="base imgproc calibration_corrections depth postproc correction sdk camera config_parser evk_standin"
  [config_parser]=""
  [evk_standin]=""
)

# Subfolders below the rest of their folder: the post-processing filters never see its framework
# (the handle, the frame road, the dispatch, the diagnostics).
sealed=(postproc/filters)

fail=0
report() { echo "layers: $*" >&2; fail=1; }
allowed() {  # from, to
  [[ "$1" == "$2" ]] && return 0
  local f
  for f in ${may[$1]}; do [[ "$f" == "$2" ]] && return 0; done
  return 1
}

# Sets `to` to the folder a quoted include of a file in folder `from` lands in; empty for
# include/, the src root and names found nowhere in the tree (system or generated headers).
# Plain bash without subshells: it runs once per include line.
target_folder() {  # from, included path, folder of the including file
  local from=$1 inc=$2 dir=$3 d
  to=""
  if [[ "$inc" != */* && -e "$dir/$inc" ]]; then to=$from; return; fi
  if [[ "$inc" == */* && -d "$root/src/${inc%%/*}" ]]; then to=${inc%%/*}; return; fi
  if [[ -e "$root/src/$from/$inc" ]]; then to=$from; return; fi
  [[ -e "$root/include/$inc" || -e "$root/src/$inc" ]] && return
  # A bare name still resolves through the include folders of the linked libraries.
  for d in "$root"/src/*/; do
    d=${d%/}
    if [[ -e "$d/$inc" ]]; then to=${d##*/}; return; fi
  done
}

# The path between the quotes of an include line.
quoted() { local rest=${1#*\"}; inc=${rest%%\"*}; }

for dir in "$root"/src/*/; do
  dir=${dir%/}
  from=${dir##*/}
  if [[ -z "${may[$from]+set}" ]]; then
    report "src/$from is not in the layer table of scripts/check_layers.sh: give it its layer"
    continue
  fi
  while IFS= read -r line; do
    file=${line%%:*}; rest=${line#*:}; lineno=${rest%%:*}
    quoted "$rest"
    target_folder "$from" "$inc" "${file%/*}"
    [[ -z "$to" ]] && continue
    allowed "$from" "$to" ||
      report "${file#"$root"/}:$lineno includes \"$inc\": $from may include ${may[$from]:-no other folder}"
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$dir" \
             --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' || true)

  cm="$dir/CMakeLists.txt"
  [[ -f "$cm" ]] || continue
  for lib in $(sed -nE 's/.*LINKS([^)]*)\).*/\1/p' "$cm"); do
    to=${lib#qo_}
    [[ -n "${may[$to]+set}" ]] || continue  # outside libraries (OpenMP, pybind11, ...)
    allowed "$from" "$to" || report "src/$from/CMakeLists.txt links $lib: $from may link ${may[$from]:-no other folder}"
  done
done

# A sealed subfolder includes nothing of its folder outside it. An include is resolved as the
# compiler resolves it: the including file's folder, then the folder's root, src/ and include/.
root_abs=$(realpath -ms "$root")
for sub in "${sealed[@]}"; do
  [[ -d "$root/src/$sub" ]] || continue
  top=${sub%%/*}
  while IFS= read -r line; do
    file=${line%%:*}; rest=${line#*:}; lineno=${rest%%:*}
    quoted "$rest"
    for d in "${file%/*}" "$root/src/$top" "$root/src" "$root/include"; do
      [[ -e "$d/$inc" ]] || continue
      hit=$(realpath -ms "$d/$inc")
      [[ "$hit" == "$root_abs/src/$top/"* && "$hit" != "$root_abs/src/$sub/"* ]] &&
        report "${file#"$root"/}:$lineno includes \"$inc\": src/$sub includes nothing of src/$top outside it"
      break
    done
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/src/$sub" \
             --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.c' || true)
done

# Public headers stand on their own: nothing of src/ behind them.
while IFS= read -r line; do
  file=${line%%:*}; rest=${line#*:}; lineno=${rest%%:*}
  quoted "$rest"
  [[ -e "$root/include/$inc" ]] || report "${file#"$root"/}:$lineno includes \"$inc\": a public header includes only public headers"
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/include" || true)

if [[ $fail -ne 0 ]]; then
  echo "layers: see docs/architecture.md for who may include whom" >&2
  exit 1
fi
echo "layers: every include and link points down"
