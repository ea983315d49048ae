# rasconv from the installed tree: it finds its filter in ../lib, and encode,
# info and decode work from there; a copy with no filter near it says where
# it looked.
set -euo pipefail
rasconv="$PREFIX/bin/rasconv"

# A 5 x 3 grey gradient and a 2 x 2 colour image.
printf 'P5\n5 3\n255\n' >grey.pgm
for v in 0 10 20 30 40 50 60 70 80 90 100 110 120 130 140; do printf "\\$(printf '%03o' "$v")"; done >>grey.pgm
printf 'P6\n2 2\n255\n\377\000\000\000\377\000\000\000\377\377\377\377' >colour.ppm

"$rasconv" encode grey.pgm grey.ras
"$rasconv" encode --rle colour.ppm colour.ras
"$rasconv" info --json grey.ras colour.ras >info.json
grep -q '"file":"grey.ras".*"width":5,"height":3,"bitsPerPixel":8' info.json
grep -q '"file":"colour.ras","formatCode":288' info.json
"$rasconv" decode grey.ras back.pgm
"$rasconv" decode colour.ras back.ppm
cmp grey.pgm back.pgm
cmp colour.ppm back.ppm

# A copy of rasconv with no filter in its folder or in ../lib.
mkdir -p lonely/bin
cp "$rasconv" lonely/bin/rasconv
if LD_LIBRARY_PATH="$PREFIX/lib" lonely/bin/rasconv info grey.ras 2>lonely.err; then
  echo "a rasconv without a filter near it succeeded" >&2
  exit 1
fi
cat lonely.err
here=$(pwd -P)
grep -q "cannot find the filter librasfilter.so: looked in $here/lonely/bin and $here/lonely/lib" lonely.err

# The man page and the completion, where man and bash-completion look.
[ -s "$PREFIX/share/man/man1/rasconv.1" ]
grep -q '^\.TH RASCONV 1' "$PREFIX/share/man/man1/rasconv.1"
completions=$(bash -c "source '$PREFIX/share/bash-completion/completions/rasconv'
COMP_WORDS=(rasconv decode --to); COMP_CWORD=2; _rasconv; echo \"\${COMPREPLY[*]}\"")
[ "$completions" = "--to" ]

# The habits of a new user, from the installed tree: -o NAME.ras is a file and
# never a folder, a batch keeps its tree with --parents and refuses a clash
# before writing, --colors 5 stores at most 5 colours, no names are the
# standard streams, and a completed name with a space is one word.
"$rasconv" encode colour.ppm -o named.ras
[ -f named.ras ]
"$rasconv" encode missing.png -o never.ras 2>/dev/null && exit 1
[ ! -e never.ras ]
mkdir -p a b && cp grey.ras a/x.ras && cp colour.ras b/x.ras
if "$rasconv" decode -o flat a/x.ras b/x.ras 2>clash.err; then exit 1; fi
grep -q -- '--parents' clash.err
[ ! -e flat ]
"$rasconv" decode -o tree --parents a/x.ras b/x.ras
[ -s tree/a/x.png ]
[ -s tree/b/x.png ]
"$rasconv" encode --colors 5 grey.pgm five.ras
"$rasconv" info --json five.ras | grep -q '"mapColours":5'
"$rasconv" decode <grey.ras >streamed.pgm
cmp grey.pgm streamed.pgm
touch 'with space.ras'
completed=$(bash -c "source '$PREFIX/share/bash-completion/completions/rasconv'
COMP_WORDS=(rasconv decode with); COMP_CWORD=2; _rasconv; printf '%s\n' \"\${COMPREPLY[@]}\"")
[ "$completed" = "with space.ras" ]
