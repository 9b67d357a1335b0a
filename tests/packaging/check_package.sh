#!/usr/bin/env bash
# Checks of the Debian package, one per step:
#   check_package.sh build     makes the package once with CPack and unpacks it
#   check_package.sh contents  file list, stripped programs, icon sizes, control fields
#   check_package.sh desktop   the desktop entry
#   check_package.sh openwith  "Open with" offers the program for a file of each type it reads
#   check_package.sh metainfo  the AppStream metainfo
#   check_package.sh manpages  the manual pages
#   check_package.sh lintian   Debian's own checker: no errors
# The settings come from the environment: WORK (scratch folder), CPACK_CONFIG,
# VERSION, APP_ID, ICON_SIZES (space-separated), README.
set -euo pipefail
step=$1
deb_dir=$WORK/deb
root=$WORK/root
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
finish() { ((failures == 0)) || { echo "$failures check(s) failed" >&2; exit 1; }; }

arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
deb=$deb_dir/vadrelle_${VERSION}_${arch}.deb
desktop=$root/usr/share/applications/$APP_ID.desktop
metainfo=$root/usr/share/metainfo/$APP_ID.metainfo.xml

case $step in
build)
  rm -rf "$WORK"
  mkdir -p "$deb_dir" "$root"
  cpack --config "$CPACK_CONFIG" -G DEB -B "$deb_dir"
  [[ -f $deb ]] || { ls -l "$deb_dir" >&2; echo "FAIL: no $(basename "$deb")" >&2; exit 1; }
  dpkg-deb -x "$deb" "$root"
  ;;

contents)
  expected=(
    usr/bin/vadrelle
    usr/bin/vadrelle-crop
    usr/lib/$multiarch/vadrelle/vadrelle-window.so
    usr/share/applications/$APP_ID.desktop
    usr/share/metainfo/$APP_ID.metainfo.xml
    usr/share/man/man1/vadrelle.1.gz
    usr/share/man/man1/vadrelle-crop.1.gz
    usr/share/doc/vadrelle/copyright
    usr/share/doc/vadrelle/changelog.gz)
  for size in $ICON_SIZES; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/vadrelle.png")
  done
  # Exactly these files: a missing one is a broken package, an extra one is
  # some other target's install rule leaking into it.
  diff <(printf '%s\n' "${expected[@]}" | sort) \
       <(cd "$root" && find . -type f -o -type l | sed 's|^\./||' | sort) ||
    fail "the package's file list differs from the expected one (< expected, > found)"

  for prog in vadrelle vadrelle-crop; do
    kind=$(file -b "$root/usr/bin/$prog")
    [[ $kind == ELF*executable* ]] || fail "$prog is not an ELF executable: $kind"
    [[ $kind == *", stripped"* ]] || fail "$prog is not stripped: $kind"
  done
  kind=$(file -b "$root/usr/lib/$multiarch/vadrelle/vadrelle-window.so")
  [[ $kind == "ELF "*"shared object"*", stripped"* ]] || fail "the window module is $kind"
  for size in $ICON_SIZES; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/vadrelle.png
    kind=$(file -b "$png")
    [[ $kind == "PNG image data, $size x $size, 8-bit/color RGBA"* ]] ||
      fail "icon ${size}x${size} is $kind"
  done

  # The dependencies are the ones dpkg-shlibdeps found in the programs, so
  # each library they link (Qt, the codecs) must appear with a version.
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6multimedia6 \
             libjpeg62-turbo libpng16-16 libtiff6 libopenjp2-7; do
    [[ ", $depends," == *", $lib (>= "*")",* ]] || fail "Depends lacks $lib (>= ...)"
  done
  # Whatever library a packaged program or module needs (a codec added later
  # included) comes from a package named in Depends, so a fresh system that
  # installs the package can start it.
  # One query for all of them: dpkg reads its whole file list per query.
  declare -A needed_by=()
  for elf in "$root"/usr/bin/* "$root"/usr/lib/"$multiarch"/vadrelle/*.so; do
    for soname in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      needed_by[$soname]+="${needed_by[$soname]:+, }$(basename "$elf")"
    done
  done
  patterns=()
  for soname in "${!needed_by[@]}"; do patterns+=("*/$multiarch/$soname"); done
  declare -A owner_of=()
  while IFS= read -r line; do
    owner_of[${line##*/}]=${line%%:*}
  done < <(dpkg-query -S "${patterns[@]}" 2>/dev/null)
  for soname in "${!needed_by[@]}"; do
    owner=${owner_of[$soname]:-}
    if [[ -z $owner ]]; then
      fail "${needed_by[$soname]} needs $soname, which no installed package holds"
    elif [[ ", $depends," != *", $owner (>= "*")",* ]]; then
      fail "${needed_by[$soname]} needs $soname from $owner, which Depends lacks"
    fi
  done
  # Only what runs the programs: no development package, nothing the build
  # alone needs.
  IFS=',' read -r -a deps <<<"$depends"
  for dep in "${deps[@]}"; do
    name=$(awk '{ print $1 }' <<<"$dep")
    [[ $name != *-dev && $name != *-dev:* ]] || fail "Depends names a development package: $name"
  done
  [[ $(dpkg-deb -f "$deb" Package) == vadrelle ]] || fail "Package field"
  [[ $(dpkg-deb -f "$deb" Version) == "$VERSION" ]] || fail "Version field is not $VERSION"
  [[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] || fail "Architecture field is not $arch"
  # Installed files belong to root with Debian's usual modes.
  while read -r mode owner _ _ _ path; do
    [[ $owner == root/root ]] || fail "$path is owned by $owner"
    case $mode in
      d*) [[ $mode == drwxr-xr-x ]] || fail "$path has mode $mode" ;;
      *) case $path in
           ./usr/bin/*) [[ $mode == -rwxr-xr-x ]] || fail "$path has mode $mode" ;;
           *) [[ $mode == -rw-r--r-- ]] || fail "$path has mode $mode" ;;
         esac ;;
    esac
  done < <(dpkg-deb -c "$deb")
  ;;

desktop)
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  value() { sed -n "s/^$1=//p" "$desktop"; }
  [[ $(value Exec) == "vadrelle %f" ]] || fail "Exec is '$(value Exec)'"
  [[ $(value Type) == Application ]] || fail "Type"
  [[ -n $(value 'Name\[fr\]') && -n $(value 'Comment\[fr\]') ]] || fail "no French Name or Comment"
  [[ -f $root/usr/bin/$(value Exec | cut -d' ' -f1) ]] || fail "Exec names no packaged program"
  [[ -f $root/usr/share/icons/hicolor/48x48/apps/$(value Icon).png ]] || fail "Icon names no packaged icon"
  # Qt's X11 window class is the program's name: instance and class both
  # "vadrelle", since the program sets no other application name.
  [[ $(value StartupWMClass) == vadrelle ]] || fail "StartupWMClass is '$(value StartupWMClass)'"
  IFS=';' read -r -a types <<<"$(value MimeType)"
  for want in image/jpeg image/png image/bmp image/tiff image/x-tga \
              image/vnd.microsoft.icon image/x-jp2-codestream image/jp2 \
              image/heif image/heic image/avif image/webp image/jxl; do
    [[ " ${types[*]} " == *" $want "* ]] || fail "MimeType lacks $want"
  done
  # Each type must be one the desktop's MIME database knows, as a type or as
  # another name of one (image/heic is image/heif's), or file managers never
  # offer the program for it.
  if [[ -d /usr/share/mime/image ]]; then
    for t in "${types[@]}"; do
      [[ -f /usr/share/mime/$t.xml ]] ||
        awk -v t="$t" '$1 == t { found = 1 } END { exit !found }' /usr/share/mime/aliases ||
        fail "shared-mime-info knows no $t"
    done
  fi
  ;;

openwith)
  # The desktop entry as the package installs it, with the cache Debian's
  # trigger builds beside it; then, for a real file of each kind, the type
  # the desktop's MIME database gives it must offer the program. Made with
  # each format's own tool, named as a camera, a phone or a browser names it.
  data=$WORK/openwith/share
  files=$WORK/openwith/files
  rm -rf "$WORK/openwith"
  mkdir -p "$data/applications" "$files"
  cp "$desktop" "$data/applications/"
  update-desktop-database "$data/applications"
  /usr/bin/convert -size 16x16 gradient:red-blue PNG24:"$files/source.png"
  made() {  # NAME COMMAND... (the command writes NAME)
    local name=$1
    shift
    "$@" >/dev/null 2>&1 && [[ -s $files/$name ]] || fail "could not make $name with $1"
  }
  made photo.jpg /usr/bin/convert "$files/source.png" "$files/photo.jpg"
  made IMG_0001.JPG /usr/bin/convert "$files/source.png" "jpg:$files/IMG_0001.JPG"
  made dessin.png cp "$files/source.png" "$files/dessin.png"
  made ancien.bmp /usr/bin/convert "$files/source.png" "BMP3:$files/ancien.bmp"
  made scan.tif /usr/bin/convert "$files/source.png" "$files/scan.tif"
  made jeu.tga /usr/bin/convert "$files/source.png" "$files/jeu.tga"
  made favicon.ico /usr/bin/convert "$files/source.png" "$files/favicon.ico"
  made flux.j2k opj_compress -n 1 -i "$files/source.png" -o "$files/flux.j2k"
  made archive.jp2 opj_compress -n 1 -i "$files/source.png" -o "$files/archive.jp2"
  made IMG_0042.HEIC heif-enc -o "$files/IMG_0042.HEIC" "$files/source.png"
  made photo.heif heif-enc -o "$files/photo.heif" "$files/source.png"
  made photo.avif heif-enc -A -o "$files/photo.avif" "$files/source.png"
  made web.webp cwebp -quiet -lossless "$files/source.png" -o "$files/web.webp"
  made photo.jxl cjxl -d 0 "$files/source.png" "$files/photo.jxl"
  # A browser's download that lost its extension: known by its content.
  made telechargement cp "$files/web.webp" "$files/telechargement"
  # The packaged program is the one found, as an installed one would be.
  export XDG_DATA_HOME=$data XDG_DATA_DIRS=/usr/share PATH=$root/usr/bin:$PATH
  for f in "$files"/*; do
    [[ $f == */source.png ]] && continue
    type=$(gio info -a standard::content-type "$f" | sed -n 's/^ *standard::content-type: //p')
    apps=$(gio mime "$type" 2>&1)
    [[ $apps == *"Registered applications:"*"$APP_ID.desktop"* ]] ||
      fail "$(basename "$f") ($type) does not offer the program: $apps"
  done
  ;;

metainfo)
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
  grep -q "<release version=\"$VERSION\" date=\"[0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\"" "$metainfo" ||
    fail "no <release version=\"$VERSION\"> with a date"
  grep -q "<id>$APP_ID</id>" "$metainfo" || fail "id is not $APP_ID"
  grep -q "<launchable type=\"desktop-id\">$APP_ID.desktop</launchable>" "$metainfo" ||
    fail "launchable does not name the packaged desktop entry"
  # Software centres and file managers learn the same picture types.
  diff <(sed -n 's/^MimeType=//p' "$desktop" | tr ';' '\n' | sed '/^$/d' | sort) \
       <(grep -o '<mediatype>[^<]*</mediatype>' "$metainfo" | sed 's/<[^>]*>//g' | sort) ||
    fail "media types differ from the desktop entry's MimeType (< desktop, > metainfo)"
  # Every screenshot the README shows is listed, and nothing else.
  diff <(grep -o 'docs/[A-Za-z0-9_.-]*\.png' "$README" | sort -u) \
       <(grep -o '<image>[^<]*</image>' "$metainfo" | sed 's|.*/\(docs/[^<]*\)</image>|\1|' | sort -u) ||
    fail "screenshots differ from the README's (< README, > metainfo)"
  ;;

manpages)
  # Fed on standard input, so man-db keeps no formatted copy of a page whose
  # path looks like a system manual folder in its /var/cache/man.
  render() { zcat "$1" | MANWIDTH=80 man -l - 2>/dev/null | col -b; }
  for page in vadrelle vadrelle-crop; do
    gz=$root/usr/share/man/man1/$page.1.gz
    # The same rendering lintian does; groff's warnings mean broken markup.
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
      man --warnings -E UTF-8 -l -Tutf8 -Z "$gz" 2>&1 >/dev/null) || fail "man $page failed"
    [[ -z $warnings ]] || fail "man $page: $warnings"
    text=$(render "$gz")
    for opt in --help --version; do
      grep -q -- "$opt" <<<"$text" || fail "$page(1) does not document $opt"
    done
    grep -q "Vadrelle $VERSION" <<<"$text" || fail "$page(1) does not carry version $VERSION"
  done
  # Both pages name every kind of picture the programs read.
  for page in vadrelle vadrelle-crop; do
    text=$(render "$root/usr/share/man/man1/$page.1.gz" | tr '\n' ' ' | tr -s ' ')
    for format in JPEG PNG TIFF BMP TGA icon 'JPEG 2000' JP2 HEIC HEIF AVIF WebP 'JPEG XL'; do
      grep -q "$format" <<<"$text" || fail "$page(1) does not name $format"
    done
  done
  text=$(render "$root/usr/share/man/man1/vadrelle-crop.1.gz")
  grep -q 'vadrelle-crop INPUT X Y WIDTH HEIGHT OUTPUT' <<<"$text" || fail "crop form missing"
  grep -q 'vadrelle-crop --resize WIDTH HEIGHT INPUT OUTPUT' <<<"$text" || fail "resize form missing"
  ;;

lintian)
  # Errors fail the test; warnings are printed for the record.
  rc=0
  out=$(lintian --allow-root --tag-display-limit 0 "$deb" 2>&1) || rc=$?
  echo "$out"
  # 1 means tags at the failing level; anything else means it did not run.
  ((rc == 0 || rc == 1)) || fail "lintian did not run (exit $rc)"
  if ((rc == 1)) || grep -q '^E: ' <<<"$out"; then fail "lintian reports errors"; fi
  ;;

*)
  echo "unknown step $step" >&2
  exit 2
  ;;
esac
finish
