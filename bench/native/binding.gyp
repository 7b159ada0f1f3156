{
  "targets": [
    {
      "target_name": "baseline",
      "sources": ["baseline.cc"],
      "include_dirs": ["<!(node -e \"require('nan')\")"],
      "cflags_cc!": ["-std=gnu++17"],
      "cflags_cc": ["-std=gnu++20", "-O2"]
    }
  ]
}
