"""Serialising a DataGroup three levels deep, against the cheapest Python floor.

Two trees: 100 items per level (100 + 10,000 + 1,000,000 = 1,010,100 items,
one decimal shown) and 60 per level (60 + 3,600 + 216,000 = 219,660 items,
two decimals shown), each item with a value, a suffix and a status. The floor builds the identical output (the same lists of the same
dicts) directly in Python from values computed beforehand. The ratio is
DataGroup._serialize time over floor time, each the best of several runs; at
or below 1.0 the native code costs no more than merely making the objects in
Python. The very first serialisation of a tree is also shown: it pays once
for each item's attribute dict, which later runs reuse.

    python benchmarks/data_serialize.py [--repeat N]
"""
import argparse

from _timing import best_time
from ostrel.views import DataGroup, DataItem, DataStatus

TREES = [(100, 1), (60, 2)]  # items per level, decimals shown
STATUSES = list(DataStatus)


def build_group(depth, width, decimals):
    items = []
    for i in range(width):
        subgroup = build_group(depth - 1, width, decimals) if depth > 1 else None
        items.append(DataItem(f"item {i}", i * 0.5, subgroup, suffix="kN", number_of_decimals=decimals,
                              status=STATUSES[i % 4], status_message="ok"))
    return DataGroup(*items)


def precompute(group):
    """The values the floor needs, taken from the group once, outside the timing."""
    return [
        (item.label, item.value, item._display_value, item.prefix, item.suffix,
         precompute(item.subgroup), item.status.value, item.status_message, item.explanation_label, key)
        for key, item in group.items()
    ]


def floor(values):
    return [
        {"label": label, "value": value, "display_value": display, "prefix": prefix, "suffix": suffix,
         "children": floor(children), "status": status, "status_message": message,
         "explanation_label": explanation, "key": key}
        for label, value, display, prefix, suffix, children, status, message, explanation, key in values
    ]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    repeat = parser.parse_args().repeat

    for width, decimals in TREES:
        group = build_group(3, width, decimals)
        values = precompute(group)
        native_time, native_first, native = best_time(DataGroup._serialize, group, repeat)
        floor_time, floor_first, expected = best_time(floor, values, repeat)
        assert native == expected, "the two outputs differ"
        print(f"items:                {width * (1 + width * (1 + width)):,}, {decimals} decimal(s)")
        print(f"DataGroup._serialize: {native_time:.3f} s")
        print(f"Python floor:         {floor_time:.3f} s")
        print(f"ratio:                {native_time / floor_time:.2f}")
        print(f"first run: {native_first:.3f} s against {floor_first:.3f} s, ratio {native_first / floor_first:.2f}")
        del group, values, native, expected


if __name__ == "__main__":
    main()
