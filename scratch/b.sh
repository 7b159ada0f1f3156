# builds for node major $1 and copies to /tmp/wtf/n$1.node
cd /work/wt-f
if [ "$1" = 20 ]; then npx node-gyp rebuild >/tmp/wtf/build.log 2>&1; else
npm_config_nodedir=$HOME/.cache/spanprof/node-$1 PATH=$HOME/.cache/spanprof/node-$1/bin:$PATH npx --no-install node-gyp rebuild > /tmp/wtf/build.log 2>&1; fi
grep -E "error|warning: " /tmp/wtf/build.log; cp build/Release/spanprof.node /tmp/wtf/n$1.node
