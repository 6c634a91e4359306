"""Random and mutated requests, over well-formed and damaged stores, end in a result or a clear
exception before their deadline: no crash, no hang, and every SVG parses as XML.

A fixed sequence of seeds per layer type runs for a bounded time (VORLA_FUZZ_SECONDS over all
layer types, 60 by default); a longer run is the same test with a larger budget:

    VORLA_FUZZ_SECONDS=1800 PYTHONPATH=python .venv/bin/python -m pytest -s tests/python/test_request_fuzz.py

Each call has VORLA_FUZZ_CALL_SECONDS (20 by default) to end; one that does not is a "hang"
finding. A finding names its seed; `python tests/python/request_fuzz.py SEED '["LayerType"]'`
replays it.
"""
import json
import os
import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import request_fuzz  # noqa: E402

BUDGET = float(os.environ.get("VORLA_FUZZ_SECONDS", "60"))
TYPES = request_fuzz.registered_layer_types()
# One run per layer type and one of requests that mix them, each with its own seeds. A type
# without a builder of its own in request_fuzz.py is fuzzed from fields that layers commonly have.
RUNS = [[t] for t in TYPES] + [TYPES]


# A run may pass its share of the budget by the case in flight, up to the silence after which a
# child counts as hung; the suite's per-test timeout alone would end every run of a long budget.
@pytest.mark.timeout(BUDGET / len(RUNS) + 2 * request_fuzz.HANG_SECONDS + 60)
@pytest.mark.parametrize("types", RUNS, ids=["+".join(r) if len(r) == 1 else "mixed" for r in RUNS])
def test_requests_end_in_a_result_or_a_clear_exception(types):
    first_seed = 1_000_000 * (RUNS.index(types) + 1)
    cases, findings, outcomes = request_fuzz.run_batches(types, first_seed, BUDGET / len(RUNS))
    kinds = {k: sum(f["kind"] == k for f in findings) for k in ("crash", "hang", "problem", "memory")}
    print(f"\n{'+'.join(types) if len(types) == 1 else 'mixed'}: {cases} cases, "
          f"{len(findings)} findings {kinds}, {sum(outcomes.values())} calls: "
          f"{sum(n for k, n in outcomes.items() if k.endswith(' result'))} results")
    assert cases > 0
    assert findings == [], json.dumps(findings, indent=1)[:8000] + \
        f"\nreplay: python tests/python/request_fuzz.py SEED '{json.dumps(types)}'"
