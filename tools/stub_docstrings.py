"""Fills the docstrings of python/lumetra-stubs/__init__.pyi from the built module, where they are written.

The stub holds the types; every docstring in it is the module's own, copied here so that type
checkers and editors show it. Run after changing a docstring in src/bindings/; `--check` only
reports (exit status 1) a stub whose docstrings differ from the module's."""

from __future__ import annotations

import argparse
import ast
import inspect
import pathlib
import re
import sys

STUB = pathlib.Path(__file__).resolve().parents[1] / "python" / "lumetra-stubs" / "__init__.pyi"


def runtime_doc(module, dotted: str) -> str | None:
    """The docstring of `dotted` in the module, without the signature lines pybind11 puts first."""
    target = module
    for part in dotted.split(".")[1:]:
        target = getattr(target, part, None)
        if target is None:
            return None
    doc = target.__doc__
    if doc is None:
        return None
    doc = inspect.cleandoc(doc)
    # "name(self: ..., x: int) -> None\n\nText": the signature goes, the text stays.
    doc = re.sub(r"\A\w+\(.*?\) -> [^\n]*\n\n?", "", doc, flags=re.S)
    return doc.strip() or None


def documented(tree: ast.Module):
    """(dotted name, docstring node) of every docstring in the stub, the module's first."""
    yield "lumetra", tree.body[0]

    def walk(nodes, prefix):
        previous = None
        for node in nodes:
            if isinstance(node, (ast.ClassDef, ast.FunctionDef)):
                name = f"{prefix}.{node.name}"
                body = node.body
                if body and isinstance(body[0], ast.Expr) and isinstance(body[0].value, ast.Constant) \
                        and isinstance(body[0].value.value, str):
                    yield name, body[0]
                if isinstance(node, ast.ClassDef):
                    yield from walk(node.body, name)
            elif isinstance(node, ast.Expr) and isinstance(node.value, ast.Constant) and \
                    isinstance(node.value.value, str) and isinstance(previous, ast.AnnAssign):
                yield f"{prefix}.{previous.target.id}", node  # an attribute's docstring
            previous = node

    yield from walk(tree.body, "lumetra")


def quoted(doc: str, indent: str) -> str:
    lines = doc.split("\n")
    body = "\n".join([lines[0]] + [(indent + line) if line else "" for line in lines[1:]])
    return f'"""{body}"""'


def filled(source: str, module) -> str:
    tree = ast.parse(source)
    lines = source.split("\n")
    edits = []
    for name, node in documented(tree):
        doc = runtime_doc(module, name)
        if doc is None:
            continue
        indent = " " * node.col_offset
        edits.append((node.lineno - 1, node.end_lineno, indent + quoted(doc, indent)))
    for first, end, text in sorted(edits, reverse=True):
        lines[first:end] = text.split("\n")
    return "\n".join(lines)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="only report a stub that differs")
    arguments = parser.parse_args()
    import lumetra

    source = STUB.read_text()
    result = filled(source, lumetra)
    if result == source:
        return 0
    if arguments.check:
        print(f"{STUB} has docstrings that differ from the module's: run tools/stub_docstrings.py", file=sys.stderr)
        return 1
    STUB.write_text(result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
