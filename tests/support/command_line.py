"""The command line of a Python test: the options CMake gives it, then whatever unittest takes
(a test's name, -k PATTERN), which a developer may add when running one test by hand."""

import argparse
import os
import sys
import unittest

# The parsed options, one object for the test module and whatever it imports, filled in before
# the first test runs.
ARGS = argparse.Namespace()
# CTest's SKIP_RETURN_CODE for a test whose tools this machine lacks.
SKIPPED = 77


def parse(required=(), optional=(), absolute=(), choices=None):
    """Parses the options named (as "--name") into ARGS, makes the paths among them named in
    absolute (as "name") absolute, and returns the arguments left for unittest."""
    parser = argparse.ArgumentParser()
    choices = choices or {}
    for name in required:
        parser.add_argument(name, required=True, choices=choices.get(name))
    for name in optional:
        parser.add_argument(name, choices=choices.get(name))
    _, rest = parser.parse_known_args(namespace=ARGS)
    for name in absolute:
        if getattr(ARGS, name) is not None:
            setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    return rest


def run_tests(rest):
    """Runs the calling module's tests; whether every one passed."""
    return unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result.wasSuccessful()


def skip_run(reason):
    """Ends the run as skipped, saying why (the tools this machine lacks, or the rights)."""
    print("SKIPPED: " + reason)
    sys.exit(SKIPPED)


def main(required=(), optional=(), absolute=(), choices=None, before=None):
    """parse(), then before() (a skip check, the environment the tests need), then the tests, whose
    outcome is the exit status."""
    rest = parse(required, optional, absolute, choices)
    if before:
        before()
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
