"""What the payload scripts, the build and the benchmark share about the bootstrapper's names."""
