#!/usr/bin/python3
"""The same repair with mutagen, as a user might script it: in every .mp3
file (any letter case) below FOLDER whose ID3v2 tag is version 2.3 and whose
first year frame is "TDRC", the year goes into "TYER". mutagen rewrites the
whole tag to do it (in place where the padding allows).

Usage: mutagen_fix.py FOLDER
"""

import os
import sys

from mutagen.id3 import ID3, ID3NoHeaderError


def year_frame_first(tags):
    # mutagen keeps the frames in the order the file stores them.
    for key in tags.keys():
        if key in ("TYER", "TDRC"):
            return key
    return None


def main():
    changed = 0
    for folder, _dirs, files in os.walk(sys.argv[1]):
        for name in sorted(files):
            if not name.lower().endswith(".mp3"):
                continue
            path = os.path.join(folder, name)
            try:
                tags = ID3(path, translate=False)
            except ID3NoHeaderError:
                continue
            except Exception:
                continue
            if tags.version != (2, 3, 0) or year_frame_first(tags) != "TDRC":
                continue
            # The 2.3 form of the frames turns "TDRC" into "TYER".
            tags.update_to_v23()
            tags.save(path, v2_version=3)
            print(path)
            changed += 1
    print("mutagen_fix: %d changed" % changed, file=sys.stderr)


if __name__ == "__main__":
    main()
