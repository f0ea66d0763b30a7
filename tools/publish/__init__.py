"""Publishes an update of Corvalen: builds the program with a new version,
signs it, checks the signed file with the program's own check under Wine and
writes the update page, its SHA-256 list and the record of what was published.
Run as `./dev.sh publish` (python3 tools/publish); `--help` for its forms.

  common      the refusal, the children and the signing password
  signing     the kinds of signing key, the one or two a version is signed with,
              and signing with osslsigncode
  pins        the keys a program pins, read back from its file
  rules       the program's pure rules, built natively
  build       the build tree of the published program and its checker
  wine_check  the program's own check of the signed file, under Wine
  page        the update page and the paths of the site's files
  record      the record of what was published, and what its copies accept
  output      writing the output folder all at once
  publishing  one publish in order: decide, build, sign, check, write
  pe          the program file's form for signing, and which parts differ
  verify      rebuilding a published version and comparing it
  cli         the command line
"""
