"""Stand-in for the Tencent speech SDK's package, for tests and the demo."""
