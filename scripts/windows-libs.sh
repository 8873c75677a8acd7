#!/usr/bin/env bash
# Builds the libraries Corvelle needs for 64-bit Windows (wxWidgets for MSW, expat, PortMidi) from
# Debian's own source packages, of the versions the Linux build uses, with Debian's mingw-w64
# (posix threads). wxWidgets and expat are static; PortMidi is a DLL, portmidi.dll, shipped beside
# corvelle.exe (so a test can put a fake one in its place).
#
# The result is kept outside the clone, in a folder named after the versions and the build
# options, and reused on the next run:
#   ${CORVELLE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvelle}/windows-libs/<key>
# PortMidi has a key of its own (its version, options and our patches to it,
# scripts/portmidi-patches/*.patch) and a folder of its own beside that one, <key>+<PortMidi's
# key>, which mirrors the toolkit's folder with symbolic links and holds PortMidi's files: a
# change to PortMidi builds PortMidi alone, in seconds, not the toolkit, and clones whose patches
# differ (each run picks its own) no longer replace each other's portmidi.dll in a shared folder.
# Progress goes to stderr; the last line on stdout is the PortMidi folder (the prefix to build
# against).
# Usage: scripts/windows-libs.sh   (Debian 12, as root: installs what is missing first)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
say() { echo "windows-libs: $*" >&2; }

triplet=x86_64-w64-mingw32
cc=$triplet-gcc-posix
cxx=$triplet-g++-posix

# The Linux build's packages and the Debian source packages they come from.
wx_binary=libwxgtk3.2-dev
expat_binary=libexpat1-dev
portmidi_binary=libportmidi-dev

# The Linux build's own packages too: their versions are the ones to build.
bash "$here/install-deps.sh" run g++-mingw-w64-x86-64-posix dpkg-dev patch "$expat_binary" >&2

# "source version" of the installed binary package, e.g. "wxwidgets3.2 3.2.2+dfsg-2".
source_of() {
    dpkg-query -W -f='${source:Package} ${source:Version}\n' "$1"
}
read -r wx_source wx_version < <(source_of "$wx_binary")
read -r expat_source expat_version < <(source_of "$expat_binary")
read -r portmidi_source portmidi_version < <(source_of "$portmidi_binary")

# Only what Corvelle uses: the base, core, adv, html and xml libraries. No image formats beyond
# BMP and ICO (the pictures come from the executable's resources), no zlib.
wx_options=(--host=$triplet --with-msw --disable-shared --with-expat=sys
            --without-libpng --without-libjpeg --without-libtiff --without-zlib --without-liblzma
            --without-opengl --disable-webview --disable-mediactrl --disable-stc
            --disable-richtext --disable-ribbon --disable-propgrid --disable-aui --disable-xrc
            --disable-sound --disable-svg --disable-debugreport --disable-sockets
            --disable-precomp-headers)
expat_options=(-DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF
               -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF
               -DEXPAT_BUILD_PKGCONFIG=OFF -DCMAKE_BUILD_TYPE=Release)
portmidi_sources=(pm_common/portmidi.c pm_common/pmutil.c pm_win/pmwin.c pm_win/pmwinmm.c
                  porttime/porttime.c porttime/ptwinmm.c)
portmidi_flags=(-O2 -DNDEBUG -Ipm_common -Iporttime)

# Our own changes to PortMidi's source, applied in name order (each file says why).
portmidi_patches=("$here"/portmidi-patches/*.patch)
[[ -e ${portmidi_patches[0]} ]] || portmidi_patches=()

compiler_version=$($cxx -dumpfullversion)
options_hash=$(printf '%s\n' "${wx_options[@]}" "${expat_options[@]}" "$compiler_version" |
                   sha256sum | cut -c1-12)
key="wx-${wx_version}_expat-${expat_version}_gcc-${compiler_version}_${options_hash}"
key=${key//[:~]/-}
portmidi_hash=$({ printf '%s\n' "${portmidi_sources[@]}" "${portmidi_flags[@]}" "$compiler_version"
                  cat "${portmidi_patches[@]}" /dev/null; } | sha256sum | cut -c1-12)
portmidi_key="portmidi-${portmidi_version}_${portmidi_hash}"
portmidi_key=${portmidi_key//[:~]/-}

cache=${CORVELLE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/corvelle}/windows-libs
prefix=$cache/$key
with_portmidi=$cache/$key+$portmidi_key
if [[ -f $prefix/.complete && -f $with_portmidi/.complete ]]; then
    say "reusing $with_portmidi"
    echo "$with_portmidi"
    exit 0
fi

work=$cache/work-$key+$portmidi_key
rm -rf "$work"
if [[ -f $prefix/.complete ]]; then
    say "building PortMidi into $with_portmidi"
else
    say "building into $prefix"
    rm -rf "$prefix"
fi
mkdir -p "$prefix" "$work"
jobs=$(nproc)

# The sources come through a deb-src twin of each of the machine's own apt sources, in a private
# apt configuration under the work folder: the system's sources and lists stay as they are.
apt_dir=$work/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial"
for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f $file ]] || continue
    # deb822: every stanza that has binary packages gets its source packages too.
    sed -E 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$file" \
        >"$apt_dir/sources.list.d/$(basename "$file")"
done
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f $file ]] || continue
    sed -nE 's/^[[:space:]]*deb([[:space:]])/deb-src\1/p' "$file" \
        >"$apt_dir/sources.list.d/$(basename "$file")"
done
apt_private=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
             -o APT::Sandbox::User=root)
mkdir -p "$apt_dir/cache/archives/partial"
say "fetching the source indices"
apt-get "${apt_private[@]}" update -q >"$work/apt-update.log" 2>&1 ||
    { cat "$work/apt-update.log" >&2; exit 1; }

upstream() {  # 1:217-6.1 -> 217
    local version=${1#*:}
    echo "${version%-*}"
}

fetch() {  # fetch SOURCE VERSION: unpacks into $work/src/SOURCE, prints that folder
    local dir=$work/src/$1
    # The installed version first. The archive may have moved on to a newer Debian revision (a
    # security fix) of the same upstream release, or a mirror may lack one: then the others of
    # that upstream release, newest first.
    local offered candidates
    offered=$(apt-cache "${apt_private[@]}" showsrc "$1" | sed -n 's/^Version: //p' | sort -Vru)
    candidates=$(grep -xF "$2" <<<"$offered" || true
                 while read -r v; do
                     [[ $v != "$2" && $(upstream "$v") == $(upstream "$2") ]] && echo "$v"
                 done <<<"$offered")
    local version
    for version in $candidates; do
        rm -rf "$dir"
        mkdir -p "$dir"
        if (cd "$dir" && apt-get "${apt_private[@]}" source -q "$1=$version" \
                >>"$work/source-$1.log" 2>&1); then
            [[ $version == "$2" ]] || say "$1 $2 could not be fetched: building $version"
            echo "$1 $version" >>"$work/fetched"
            find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1
            return 0
        fi
    done
    # Some mirrors lack a package's Debian changes (its debian.tar) but hold the upstream tarball,
    # which apt checks against the signed index as for a whole package. Debian's changes concern
    # the Linux build; the upstream release is what gets built for Windows then.
    for version in $candidates; do
        rm -rf "$dir"
        mkdir -p "$dir"
        (cd "$dir" && apt-get "${apt_private[@]}" source -q --download-only "$1=$version" \
            >>"$work/source-$1.log" 2>&1) || true
        local orig
        orig=$(find "$dir" -maxdepth 1 -name "*.orig.tar.*" ! -name "*.asc" | head -n1)
        if [[ -n $orig ]]; then
            say "$1 $version: Debian's changes could not be fetched: building its upstream tarball"
            mkdir -p "$dir/upstream"
            tar -xf "$orig" -C "$dir/upstream"
            echo "$1 $version (upstream tarball only)" >>"$work/fetched"
            find "$dir/upstream" -mindepth 1 -maxdepth 1 -type d | head -n1
            return 0
        fi
    done
    cat "$work/source-$1.log" >&2
    say "no source of $1 $(upstream "$2") could be fetched"
    return 1
}

# Runs a build step with its output in a log, shown only when it fails.
logged() {
    local log=$1
    shift
    "$@" >>"$log" 2>&1 || { tail -n 60 "$log" >&2; say "failed, see $log"; return 1; }
}

licence() {  # licence FILE NAME [PREFIX]: kept for the package, which ships the libraries inside
    mkdir -p "${3:-$prefix}/share/licenses"
    cp "$1" "${3:-$prefix}/share/licenses/$2.txt"
}

timed() {  # timed NAME COMMAND...: runs it and prints how long it took
    local name=$1 start=$SECONDS
    shift
    "$@"
    say "$name built in $((SECONDS - start)) s"
}

build_expat() {
    local src
    src=$(fetch "$expat_source" "$expat_version")
    # The library's sources may sit in an expat/ folder of the package or at its top.
    [[ -f $src/CMakeLists.txt ]] || src=$src/expat
    # Debian's security fixes test "#if XML_DTD == 1", as the autotools build defines it; the
    # CMake template defines it empty.
    sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' "$src/expat_config.h.cmake"
    logged "$work/expat.log" cmake -S "$src" -B "$work/expat-build" \
        -DCMAKE_TOOLCHAIN_FILE="$here/../tests/windows/mingw-w64-x86_64.cmake" \
        -DCMAKE_INSTALL_PREFIX="$prefix" "${expat_options[@]}"
    logged "$work/expat.log" cmake --build "$work/expat-build" -j"$jobs"
    logged "$work/expat.log" cmake --install "$work/expat-build"
    licence "$src/COPYING" expat
}

build_portmidi() {
    local src
    src=$(fetch "$portmidi_source" "$portmidi_version")
    local patch
    for patch in "${portmidi_patches[@]}"; do
        logged "$work/portmidi.log" patch -d "$src" -p1 --forward -i "$patch"
    done
    local objects=()
    mkdir -p "$work/portmidi-build"
    for file in "${portmidi_sources[@]}"; do
        local object=$work/portmidi-build/$(basename "${file%.c}").o
        (cd "$src" && logged "$work/portmidi.log" $cc "${portmidi_flags[@]}" -c "$file" -o "$object")
        objects+=("$object")
    done
    # The toolkit's folder as links (directories made, files linked), PortMidi's own files in it.
    local out=$work/with-portmidi
    mkdir -p "$out"
    cp -rs "$prefix/." "$out/"
    rm -f "$out/.complete" "$out/.portmidi" "$out/bin/portmidi.dll" "$out/lib/libportmidi.dll.a" \
        "$out/include/portmidi.h" "$out/include/porttime.h" "$out/share/licenses/portmidi.txt"
    # wx-config names the toolkit's folder in what it prints; CMake finds only what lies under the
    # folder it was given, so the copy here names this one.
    local file
    while read -r file; do
        rm -f "$out/${file#"$prefix"/}"
        sed "s|$prefix|$with_portmidi|g" "$file" >"$out/${file#"$prefix"/}"
        chmod +x "$out/${file#"$prefix"/}"
    done < <(grep -rlF "$prefix" "$prefix/bin" "$prefix/lib/wx/config" 2>/dev/null || true)
    # bin/wx-config is a link to one of those: to this folder's copy.
    for file in "$prefix"/bin/*; do
        [[ -L $file ]] || continue
        local target
        target=$(readlink -f "$file")
        [[ $target == "$prefix"/* ]] && ln -sfn "$with_portmidi/${target#"$prefix"/}" "$out/bin/${file##*/}"
    done
    mkdir -p "$out/bin" "$out/lib" "$out/include"
    # PortTime is inside the same DLL, as in PortMidi's own Windows build. Every function is
    # exported: the headers declare no exports of their own.
    logged "$work/portmidi.log" $cc -shared -static-libgcc -o "$out/bin/portmidi.dll" \
        "${objects[@]}" -Wl,--out-implib,"$out/lib/libportmidi.dll.a" -lwinmm
    cp "$src/pm_common/portmidi.h" "$src/porttime/porttime.h" "$out/include/"
    licence "$src/license.txt" portmidi "$out"
    touch "$out/.complete"
    rm -rf "$with_portmidi"
    mv "$out" "$with_portmidi"
}

build_wx() {
    local src
    src=$(fetch "$wx_source" "$wx_version")
    mkdir -p "$work/wx-build"
    # expat comes from the prefix, built just before.
    (cd "$work/wx-build" &&
        logged "$work/wx.log" "$src/configure" "${wx_options[@]}" --prefix="$prefix" \
            CC="$cc" CXX="$cxx" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" &&
        logged "$work/wx.log" make -j"$jobs" &&
        logged "$work/wx.log" make install)
    licence "$src/docs/licence.txt" wxwidgets
}

if [[ ! -f $prefix/.complete ]]; then
    timed expat build_expat
    timed wxWidgets build_wx
    { cat "$work/fetched"; echo "$cxx $compiler_version"; } >"$prefix/VERSIONS"
    touch "$prefix/.complete"
fi
timed PortMidi build_portmidi
rm -rf "$work"
say "done: $with_portmidi"
echo "$with_portmidi"
