"""Stand-ins for the host application's modules, for tests and the demo.

Each reads its values from environment variables when imported, so a child
process started with ``spawn`` sees the same values as its parent.
"""
