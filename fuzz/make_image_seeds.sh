#!/bin/sh
# Seeds of fuzz_disk_image: small FAT and ext2 file systems, each with a
# few files, a directory and a deleted file, an MBR disk holding both, and
# an ext4 file system of 4100 nested directories, deeper than the walk goes,
# with a file in the deepest (each directory inside its inode: 1.4 MiB).
#   make_image_seeds.sh OUTPUT_DIRECTORY
set -eu
out="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/tree/dir"
printf 'small\n' >"$work/tree/small.txt"
printf 'MZ%01000d' 0 >"$work/tree/dir/tool.exe"
printf 'gone\n' >"$work/tree/dir/gone.txt"

rm -f "$out/fat.img" "$out/ext2.img" "$out/disk.img" "$out/deep.img"
mkfs.fat -C "$out/fat.img" 64 >/dev/null
mcopy -s -i "$out/fat.img" "$work/tree/small.txt" "$work/tree/dir" ::/
mdel -i "$out/fat.img" ::/dir/gone.txt

mke2fs -q -F -t ext2 -b 1024 -N 16 -d "$work/tree" "$out/ext2.img" 128k
debugfs -w -R "unlink dir/gone.txt" "$out/ext2.img" >/dev/null 2>&1

# 1 KiB before the first partition keeps the disk small.
truncate -s 200k "$out/disk.img"
printf 'label: dos\nstart=2, size=128, type=c\nstart=130, size=256, type=83\n' | sfdisk -q "$out/disk.img"
dd if="$out/fat.img" of="$out/disk.img" bs=512 seek=2 conv=notrunc status=none
dd if="$out/ext2.img" of="$out/disk.img" bs=512 seek=130 conv=notrunc status=none

levels=4100
i=0
: >"$work/deep.debugfs"
while [ "$i" -lt "$levels" ]; do
  printf 'mkdir d\ncd d\n' >>"$work/deep.debugfs"
  i=$((i + 1))
done
printf 'write %s small.txt\n' "$work/tree/small.txt" >>"$work/deep.debugfs"
mke2fs -q -F -t ext4 -O inline_data,^has_journal,^resize_inode -b 1024 -I 256 -N $((levels + 100)) \
  "$out/deep.img" $((levels / 4 + 384)) 2>/dev/null
debugfs -w -f "$work/deep.debugfs" "$out/deep.img" >/dev/null 2>&1
