{
  "variables": {
    "sanitize%": "false"
  },
  "targets": [
    {
      "target_name": "spanprof",
      "sources": ["<!@(node scripts/sources.js)"],
      "include_dirs": ["<!(node -e \"require('nan')\")", "<!(node scripts/check-deps.js --xxhash-include)", "src"],
      "cflags_cc!": ["-std=gnu++17", "-fno-exceptions"],
      "cflags_cc": ["-std=gnu++20", "-Wall", "-Wextra", "-Wno-unused-parameter", "-Wno-cast-function-type", "-fno-exceptions", "-fvisibility=hidden"],
      "defines": ["XXH_INLINE_ALL"],
      "conditions": [
        ["OS=='win'", {
          "sources": ["<!@(node scripts/sources.js win)"],
          "msvs_settings": { "VCCLCompilerTool": { "AdditionalOptions": ["/std:c++20"] } }
        }],
        ["OS=='mac'", {
          "xcode_settings": { "CLANG_CXX_LANGUAGE_STANDARD": "c++20", "MACOSX_DEPLOYMENT_TARGET": "11.0", "GCC_SYMBOLS_PRIVATE_EXTERN": "YES" }
        }],
        ["sanitize=='true'", {
          "cflags_cc": ["-fsanitize=address,undefined", "-fno-omit-frame-pointer", "-fno-sanitize-recover=undefined"],
          "ldflags": ["-fsanitize=address,undefined"]
        }]
      ]
    }
  ]
}
