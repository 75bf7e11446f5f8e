# A scratch environment for trying vexctl by hand. Source it, from anywhere:
#   . examples/demo/env.sh [BUILD_DIR]      (default: $BUILD_DIR, else the build/ beside examples/)
# It makes a fresh scratch directory (VEX_DEMO_DIR when that is set, else a
# new one below the build directory) and points everything the system writes
# there: the product log (TMPDIR), the tagging log (TEMP; TMP is unset), the
# PCD (KIV_PCD_DIR) and the tag directory (VEX_COMMON_APPDATA). Nothing goes
# to /var/lib or /tmp. It puts vexctl on PATH and copies the sample product to
# $VEX_DEMO/product, since an install stamps the payload code into the
# application.xml it is given. Source it again for a fresh environment.

vex_demo_here="$(cd "$(dirname "${BASH_SOURCE[0]:-$0}")" && pwd)"
vex_demo_build="${1:-${BUILD_DIR:-$vex_demo_here/../../build}}"
if [ ! -x "$vex_demo_build/bin/vexctl" ]; then
    echo "env.sh: $vex_demo_build/bin/vexctl not found; build first (./build.sh setup)" >&2
    unset vex_demo_here vex_demo_build
    return 2 2>/dev/null || exit 2
fi
vex_demo_build="$(cd "$vex_demo_build" && pwd)"
if [ -n "${VEX_DEMO_DIR:-}" ]; then
    mkdir -p "$VEX_DEMO_DIR"
    VEX_DEMO="$(cd "$VEX_DEMO_DIR" && pwd)"
else
    VEX_DEMO="$(mktemp -d "$vex_demo_build/demo.XXXXXX")"
fi
export VEX_DEMO
export TMPDIR="$VEX_DEMO/tmp" TEMP="$VEX_DEMO/temp" KIV_PCD_DIR="$VEX_DEMO/pcd" \
       VEX_COMMON_APPDATA="$VEX_DEMO/appdata"
unset TMP
mkdir -p "$TMPDIR" "$TEMP" "$VEX_COMMON_APPDATA"
# The service library refuses a store folder its group or others may write
# to: 0755 whatever the umask (a umask of 002 would leave it group-writable).
mkdir -p -m 0755 "$KIV_PCD_DIR"
rm -rf "$VEX_DEMO/product"
cp -R "$vex_demo_here/product" "$VEX_DEMO/product"
case ":$PATH:" in
    *":$vex_demo_build/bin:"*) ;;
    *) export PATH="$vex_demo_build/bin:$PATH" ;;
esac
echo "scratch environment in $VEX_DEMO (vexctl paths shows every file; rm -rf it when done)"
unset vex_demo_here vex_demo_build
