"""ostrel: the SDK with which apps for the hosted app platform are written.

The modules ``ostrel.views``, ``ostrel.geo``, ``ostrel.testing`` and those
under ``ostrel.external`` are extension modules written in C++.
"""
