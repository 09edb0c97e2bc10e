#!/usr/bin/env python3
"""Checks every include line of the tree against the layering table of LAYERS.md.

    layering_check.py <source tree> [--edges]

Every C and C++ file of the tree is read (whatever its extension: .h .hpp .hh .hxx .inl .ipp
.tcc .c .cc .cpp .cxx), and every include, "..." and <...> alike, is resolved the way a compiler
would find it in the tree: beside the including file, then under each include root of the table.
An include that resolves to a file of another module must be allowed by the line of the including
file's module; an include that resolves to nothing in the tree (a system or package header) is
not the table's business. Each offence is printed as "<file>:<line>: <include>: <why>" and the
check fails. With --edges the module graph that the tree has is printed instead.

The table is the ```layering block of LAYERS.md (one line per module: the module's folder, then
what it may include) and its include roots are the ```include-roots block. A module's public
headers live in an include/ folder, and a line that reaches another module's header names it
by its path from such a folder ("bridge/bridge.h"); so does a line reaching a header under a
root marked `named`, also from its own module. Two other kinds of root may be crossed as well:
`internal` (the insides of a shipped library, which its parts and its white-box tests name by
their path from there) and `fixtures` (the tests' shared fixtures). A header of another module
that only a root of none of these kinds, or a hand-added include path, finds is a bare include
and an offence. A module line applies
to the files of its folder and of the folders below it that have no line of their own; a folder
ending in "/*" makes each of its subfolders a module of its own with that line. An allowed entry
ending in "/" allows a folder and everything below it, any other entry one file. A file in no
module's folder is an offence too, so that no folder goes unchecked.
"""

import os
import re
import sys

SOURCE_EXTENSIONS = {'.h', '.hh', '.hpp', '.hxx', '.h++', '.inl', '.ipp', '.tcc', '.tpp',
                     '.c', '.cc', '.cpp', '.cxx', '.c++', '.m', '.mm'}
# Folders that hold no source of the project: build output, version control, packages that
# the setup script installs.
SKIPPED_DIRS = {'.git', 'node_modules'}
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"\n]+)[>"]', re.M)
TABLE_FILE = 'LAYERS.md'


def read_block(text, name):
    m = re.search(r'```' + name + r'\n(.*?)```', text, re.S)
    if not m:
        raise SystemExit('layering_check: %s has no %s block' % (TABLE_FILE, name))
    lines = []
    for line in m.group(1).splitlines():
        line = line.split('#', 1)[0].strip()
        if line:
            lines.append(line.split())
    return lines


# Kinds of include root, besides include/ folders, that a line may cross into another module
# through (see the module's comment).
CROSSING_KINDS = {'named', 'internal', 'fixtures'}


def is_include_folder(root):
    return os.path.basename(root.rstrip('/')) == 'include'


class Table:
    def __init__(self, root):
        with open(os.path.join(root, TABLE_FILE), encoding='utf-8') as f:
            text = f.read()
        self.rules = {}       # module folder -> allowed entries
        self.patterns = {}    # "tests" of "tests/*" -> allowed entries
        for words in read_block(text, 'layering'):
            folder, allowed = words[0].rstrip('/'), words[1:]
            if allowed == ['-']:
                allowed = []
            if folder.endswith('/*'):
                self.patterns[folder[:-2]] = allowed
            else:
                self.rules[folder] = allowed
        roots = read_block(text, 'include-roots')
        self.roots = [w[0].rstrip('/') for w in roots]
        self.named_roots = [w[0].rstrip('/') for w in roots
                            if 'named' in w[1:] or is_include_folder(w[0])]
        self.marked_named = [w[0].rstrip('/') for w in roots if 'named' in w[1:]]
        # The roots through which a line may reach another module's header.
        self.crossing_roots = [w[0].rstrip('/') for w in roots
                               if is_include_folder(w[0]) or CROSSING_KINDS & set(w[1:])]
        self.skipped = [w[0].rstrip('/') for w in read_block(text, 'not-scanned')]

    def module_of(self, rel):
        """The module folder of a file (path from the tree's root), or None."""
        best = None
        d = os.path.dirname(rel)
        parts = d.split('/') if d else []
        for n in range(len(parts), 0, -1):
            prefix = '/'.join(parts[:n])
            if prefix in self.rules:
                best = prefix
                break
            parent = '/'.join(parts[:n - 1])
            if n >= 2 and parent in self.patterns:
                best = prefix
                break
        return best

    def allowed_entries(self, module):
        if module in self.rules:
            return self.rules[module]
        return self.patterns[os.path.dirname(module)]

    def allows(self, module, target):
        for a in self.allowed_entries(module):
            if a.endswith('/'):
                if target.startswith(a):
                    return True
            elif a == target:
                return True
        return False


def source_files(root, table):
    for d, dirs, files in os.walk(root):
        rel_dir = os.path.relpath(d, root)
        rel_dir = '' if rel_dir == '.' else rel_dir
        keep = []
        for x in sorted(dirs):
            sub = os.path.join(rel_dir, x) if rel_dir else x
            if x in SKIPPED_DIRS or sub in table.skipped:
                continue
            # A build folder is one that CMake configured.
            if os.path.exists(os.path.join(d, x, 'CMakeCache.txt')):
                continue
            keep.append(x)
        dirs[:] = keep
        for name in sorted(files):
            if os.path.splitext(name)[1].lower() in SOURCE_EXTENSIONS:
                yield os.path.join(rel_dir, name) if rel_dir else name


def resolve(root, table, tree_files, rel, spelled, own_module):
    """The tree path of an include, or None when it is not a file of the tree."""
    candidates = []
    here = os.path.normpath(os.path.join(os.path.dirname(rel), spelled))
    if not here.startswith('..') and os.path.isfile(os.path.join(root, here)):
        return here
    for r in table.roots:
        p = os.path.normpath(os.path.join(r, spelled))
        if not p.startswith('..') and os.path.isfile(os.path.join(root, p)):
            candidates.append(p)
    if not candidates:
        # A name that no include root of the table finds may still compile through a folder
        # some target put on its include path by hand: any file of the tree that the spelling
        # names is what it reaches.
        suffix = '/' + os.path.normpath(spelled)
        candidates = [p for p in tree_files.get(os.path.basename(spelled), [])
                      if ('/' + p).endswith(suffix)]
    if not candidates:
        return None
    # Of two headers with one spelling, the one of the including module is what its own
    # include path finds first.
    for p in candidates:
        if own_module and (p + '/').startswith(own_module + '/'):
            return p
    return candidates[0]


def misnamed(table, spelled, target, other_module):
    """Why an include's spelling does not name the header it reaches, or None.

    A header of another module is named by its path from an include/ folder (or a root of a
    crossing kind), so that the line tells which module it reaches into and no hand-added include
    path is needed; a header under an include/ folder or a named root is named from there also
    within its own module."""
    spelled = os.path.normpath(spelled)

    def under(roots):
        return [r for r in roots if target.startswith(r + '/')]

    def named_from(roots):
        if roots and spelled != os.path.relpath(target, roots[0]):
            return 'a header of %s/ is named from there: "%s"' % (
                roots[0], os.path.relpath(target, roots[0]))
        return None

    why = named_from(under(table.marked_named))
    if why:
        return why
    names = [os.path.relpath(target, r) for r in under(table.crossing_roots)]
    if other_module and spelled not in names:
        if names:
            return 'a bare include of another module\'s header, named from its include folder: "%s"' % names[0]
        return 'a bare include of another module\'s header, which no include folder holds (%s)' % target
    return named_from(under(table.named_roots))
    return None


def main(argv):
    if len(argv) < 2:
        raise SystemExit('usage: layering_check.py <source tree> [--edges]')
    root = os.path.abspath(argv[1])
    edges_only = '--edges' in argv[2:]
    table = Table(root)
    failures = 0
    count = 0
    edges = {}
    files = list(source_files(root, table))
    by_name = {}
    for rel in files:
        by_name.setdefault(os.path.basename(rel), []).append(rel)
    for rel in files:
        count += 1
        module = table.module_of(rel)
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            text = f.read()
        if module is None:
            if not edges_only:
                print('%s:1: its folder has no line in %s' % (rel, TABLE_FILE))
                failures += 1
            continue
        for m in INCLUDE.finditer(text):
            spelled = m.group(2).strip()
            target = resolve(root, table, by_name, rel, spelled, module)
            if target is None:
                continue
            target_module = table.module_of(target)
            why = None
            if target_module != module:
                edges.setdefault((module, target_module), []).append('%s -> %s' % (rel, target))
                if not table.allows(module, target):
                    why = '%s/ may not include %s (%s)' % (module, target, TABLE_FILE)
            if why is None:
                why = misnamed(table, spelled, target, target_module != module)
            if why is None or edges_only:
                continue
            line = text.count('\n', 0, m.start()) + 1
            print('%s:%d: %s: %s' % (rel, line, m.group(0).strip(), why))
            failures += 1
    if edges_only:
        for (a, b), where in sorted(edges.items()):
            print('%-24s -> %-24s %d  e.g. %s' % (a, b, len(where), where[0]))
        return 0
    if failures:
        print('layering_check: %d offence(s) against the layering of %s' % (failures, TABLE_FILE))
        return 1
    print('layering_check: %d files, includes follow %s' % (count, TABLE_FILE))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
