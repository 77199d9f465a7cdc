# The lab guests' kernel, sourced by the labs' root builds: Debian's generic kernel (the
# cloud flavour has no PPP), unpacked rather than installed, and a root trimmed to the
# modules a lab loads with what they depend on.
#
#   guestkernel_fetch WORK        the kernel package unpacked into WORK/kernel, its name
#                                 in WORK/kernel.name
#   guestkernel_modules WORK ROOT MODULE...
#                                 ROOT/lib/modules gets only MODULE... and their
#                                 dependencies; WORK/vmlinuz the kernel image
#
# Both print their trouble through `say` and return 1.

guestkernel_fetch() {
  local work="$1" kernelpkg
  kernelpkg="$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }')"
  [ -n "$kernelpkg" ] || { say "apt knows no linux-image-amd64 (run apt-get update)"; return 1; }
  (cd "$work" && apt-get download -q -o APT::Sandbox::User=root "$kernelpkg" >/dev/null) || return 1
  rm -rf "$work/kernel"
  dpkg-deb -x "$work"/"$kernelpkg"_*.deb "$work/kernel" || return 1
  rm -f "$work"/"$kernelpkg"_*.deb
  printf '%s\n' "$kernelpkg" >"$work/kernel.name"
}

guestkernel_modules() {
  local work="$1" root="$2"
  shift 2
  local kernelpkg version
  kernelpkg="$(cat "$work/kernel.name")"
  version="$(ls "$work/kernel/lib/modules")"
  # The whole tree first for its dependency list, then all but the wanted ones go.
  local dst="$root/lib/modules/$version"
  rm -rf "$dst"
  mkdir -p "$root/lib/modules"
  cp -a "$work/kernel/lib/modules/$version" "$dst"
  chroot "$root" depmod "$version"
  local -A wanted=()
  local m path dep
  for m in "$@"; do
    path="$(chroot "$root" modprobe -S "$version" --show-depends "$m" 2>/dev/null | awk '$1 == "insmod" { print $2 }' || true)"
    if [ -z "$path" ]; then
      grep -q "/${m//_/[-_]}\.ko" "$dst/modules.builtin" || { say "no module $m in $kernelpkg"; return 1; }
      continue
    fi
    for dep in $path; do wanted[$dep]=1; done
  done
  while IFS= read -r -d '' path; do
    [ -n "${wanted[${path#"$root"}]:-}" ] || rm -f "$path"
  done < <(find "$dst/kernel" -name '*.ko*' -print0)
  find "$dst/kernel" -type d -empty -delete
  say "modules kept: ${#wanted[@]}"
  chroot "$root" depmod "$version"
  cp "$work/kernel/boot/vmlinuz-$version" "$work/vmlinuz"
}
