#!/usr/bin/env python3
"""The documentation's checks, one per CTest test:

  docs_check.py options SOURCE_DIR HELP_COMMAND...
      every option that HELP_COMMAND (n64dump --help) lists appears in docs/n64dump.md, in the man
      page docs/man/n64dump.1 and in the bash completion docs/completion/n64dump; a failure names
      the option and the file that lacks it
  docs_check.py size SOURCE_DIR
      README.md is at most 15 KiB
  docs_check.py links SOURCE_DIR
      every relative link of README.md and docs/*.md leads to a file or directory of the tree, and
      a link with an anchor (#...) to a heading of that Markdown file
  docs_check.py crlf SOURCE_DIR COPY_DIR
      the Windows ZIP's texts in COPY_DIR (README.txt, LICENSE.txt, n64dump.txt, cartsim.txt,
      library.txt) are their sources with every line ended by CRLF
  docs_check.py selftest
      the three checks, on a scratch tree, find what they are there to find

Exits 0 when the check holds, 1 when it does not, saying why on standard output.
"""

import os
import re
import subprocess
import sys
import tempfile

README_LIMIT = 15 * 1024

# The files that must name every option, and how each writes an option's dashes.
OPTION_FILES = ("docs/n64dump.md", "docs/man/n64dump.1", "docs/completion/n64dump")


def help_options(help_text):
    """The options a --help text lists: the names at the start of its option lines ("  -o, --output
    FILE   ..."), in order, each once."""
    options = []
    for line in help_text.splitlines():
        match = re.match(r"^ {2}(-[^ ].*?)(?: {2,}|$)", line)
        if not match:
            continue
        for name in re.findall(r"(?<![\w-])(--?[A-Za-z0-9][\w-]*)", match.group(1)):
            if name not in options:
                options.append(name)
    return options


def names_option(text, option):
    """Whether text names option as a word of its own (--verify is not named by --no-verify)."""
    return re.search(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])", text) is not None


def check_options(source_dir, help_text):
    options = help_options(help_text)
    if not options:
        return ["the help lists no option: is it the help of n64dump?"]
    problems = []
    for relative in OPTION_FILES:
        with open(os.path.join(source_dir, relative), encoding="utf-8") as f:
            text = f.read()
        if relative.endswith((".1", ".3")):
            text = text.replace("\\-", "-")  # roff writes a dash as \-
        for option in options:
            if not names_option(text, option):
                problems.append(f"{relative} does not name the option {option}")
    return problems


def check_size(source_dir):
    size = os.path.getsize(os.path.join(source_dir, "README.md"))
    if size > README_LIMIT:
        return [f"README.md is {size} bytes, more than {README_LIMIT}: move the detail into docs/"]
    return []


def heading_anchor(heading):
    """The anchor a heading gets on the usual Markdown hosts: lower case, the punctuation but '-'
    and '_' left out, spaces as '-'."""
    text = re.sub(r"[`*]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors_of(path):
    anchors = set()
    in_code = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                in_code = not in_code
            if in_code:
                continue
            match = re.match(r"^#{1,6} (.*)", line)
            if match:
                anchor = heading_anchor(match.group(1))
                n = 1
                unique = anchor
                while unique in anchors:
                    unique = f"{anchor}-{n}"
                    n += 1
                anchors.add(unique)
    return anchors


def markdown_files(source_dir):
    files = [os.path.join(source_dir, "README.md")]
    docs = os.path.join(source_dir, "docs")
    files += sorted(os.path.join(docs, name) for name in os.listdir(docs) if name.endswith(".md"))
    return files


def check_links(source_dir):
    problems = []
    for path in markdown_files(source_dir):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        text = re.sub(r"```.*?```", "", text, flags=re.S)  # code blocks hold no links
        text = re.sub(r"`[^`\n]*`", "", text)
        name = os.path.relpath(path, source_dir)
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"^[a-z]+:", target):
                continue  # http:, https:, mailto:
            file_part, _, anchor = target.partition("#")
            linked = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            if not os.path.exists(linked):
                problems.append(f"{name}: the link {target} leads to no file")
                continue
            if anchor and linked.endswith(".md") and anchor not in anchors_of(linked):
                problems.append(f"{name}: the link {target} leads to no heading of {os.path.relpath(linked, source_dir)}")
    return problems


# The Windows ZIP's texts and their sources (cmake/docs.cmake, api/CMakeLists.txt).
CRLF_COPIES = (("README.md", "README.txt"), ("LICENSE", "LICENSE.txt"), ("docs/n64dump.md", "n64dump.txt"),
               ("docs/cartsim.md", "cartsim.txt"), ("docs/library.md", "library.txt"))


def check_crlf(source_dir, copy_dir):
    problems = []
    for source, copy in CRLF_COPIES:
        with open(os.path.join(source_dir, source), "rb") as f:
            want = f.read().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
        path = os.path.join(copy_dir, copy)
        if not os.path.exists(path):
            problems.append(f"no {copy} in {copy_dir}")
            continue
        with open(path, "rb") as f:
            got = f.read()
        if got != want:
            bare = len(re.findall(rb"(?<!\r)\n", got))
            problems.append(f"{copy} is not {source} with CRLF line ends ({bare} lines end in a bare LF)")
    return problems


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def selftest():
    """Each check on a scratch tree: silent where the tree is right, and naming the fault where it
    is not."""
    failures = []

    def expect(what, got, want):
        if got != want:
            failures.append(f"{what}: got {got!r}, want {want!r}")

    help_text = (
        "Usage: n64dump [OPTIONS]\n\nDump:\n  -o, --output FILE       where\n  --no-verify             once\n"
        "  --verify                twice\n\nOther:\n  -h, --help              help\n"
        "\nNot together:\n  --verify excludes --no-verify\n")
    expect("the options of a help", help_options(help_text), ["-o", "--output", "--no-verify", "--verify", "-h", "--help"])
    with tempfile.TemporaryDirectory() as tree:
        all_named = "-o --output --no-verify --verify -h --help\n"
        write(os.path.join(tree, "docs/n64dump.md"), "# n64dump\n\n## Options\n\n" + all_named)
        write(os.path.join(tree, "docs/man/n64dump.1"), all_named.replace("-", "\\-"))
        write(os.path.join(tree, "docs/completion/n64dump"), all_named)
        expect("every option named", check_options(tree, help_text), [])
        # --verify only inside --no-verify, and -h missing from the man page
        write(os.path.join(tree, "docs/n64dump.md"), "-o --output --no-verify -h --help\n")
        write(os.path.join(tree, "docs/man/n64dump.1"), "\\-o \\-\\-output \\-\\-no\\-verify \\-\\-verify \\-\\-help\n")
        expect("options missing", check_options(tree, help_text),
               ["docs/n64dump.md does not name the option --verify",
                "docs/man/n64dump.1 does not name the option -h"])

        write(os.path.join(tree, "README.md"), "x" * README_LIMIT)
        expect("a README at the limit", check_size(tree), [])
        write(os.path.join(tree, "README.md"), "x" * (README_LIMIT + 1))
        expect("a README past the limit", len(check_size(tree)), 1)

        write(os.path.join(tree, "README.md"),
              "# T\n\n[a](docs/n64dump.md#options) [b](docs/gone.md) [c](#t) [d](docs/n64dump.md#gone)\n"
              "[e](https://example.org/x) `[f](nowhere.md)`\n\n```\n[g](nowhere.md)\n```\n")
        write(os.path.join(tree, "docs/n64dump.md"), "# N\n\n## Options\n\n[back](../README.md#t)\n")
        expect("broken links", check_links(tree),
               ["README.md: the link docs/gone.md leads to no file",
                "README.md: the link docs/n64dump.md#gone leads to no heading of docs/n64dump.md"])
    with tempfile.TemporaryDirectory() as tree:
        copies = os.path.join(tree, "copies")
        for source, copy in CRLF_COPIES:
            write(os.path.join(tree, source), "a\nb\n")
            write(os.path.join(copies, copy), "a\nb\n" if copy == "cartsim.txt" else "a\r\nb\r\n")
        os.remove(os.path.join(copies, "library.txt"))
        expect("CRLF copies", check_crlf(tree, copies),
               ["cartsim.txt is not docs/cartsim.md with CRLF line ends (2 lines end in a bare LF)",
                f"no library.txt in {copies}"])
    expect("an anchor", heading_anchor("Extended runs: options, the report, exit status"),
           "extended-runs-options-the-report-exit-status")
    expect("an anchor with code", heading_anchor("The size (`--size auto`)"), "the-size---size-auto")
    expect("an anchor with a dot", heading_anchor("Running n64dump.exe on Windows"), "running-n64dumpexe-on-windows")
    return failures


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    check = argv[1]
    if check == "options" and len(argv) >= 4:
        result = subprocess.run(argv[3:], capture_output=True, text=True)
        if result.returncode != 0:
            problems = [f"{' '.join(argv[3:])} exited with {result.returncode}: {result.stderr}"]
        else:
            problems = check_options(argv[2], result.stdout)
            if not problems:
                print("every option of the help is in " + ", ".join(OPTION_FILES) + ": " +
                      " ".join(help_options(result.stdout)))
    elif check == "size" and len(argv) == 3:
        problems = check_size(argv[2])
    elif check == "links" and len(argv) == 3:
        problems = check_links(argv[2])
    elif check == "crlf" and len(argv) == 4:
        problems = check_crlf(argv[2], argv[3])
    elif check == "selftest" and len(argv) == 2:
        problems = selftest()
    else:
        print(__doc__)
        return 2
    for problem in problems:
        print("FAIL: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
