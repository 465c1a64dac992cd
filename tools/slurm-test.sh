#!/bin/sh
# Runs the README's cluster example on a real scheduler: starts a one-node
# Slurm cluster on this machine (munged, slurmctld and slurmd from Debian's
# packages, with a key, a slurm.conf and all state in a temporary
# directory), runs inst/examples/cohort-slurm.R through
# future.batchtools::batchtools_slurm and checks its values against
# plan(sequential). The daemons it started are stopped and the directory is
# removed on every exit, failures included.
#   sh tools/slurm-test.sh [LIBRARY]
# LIBRARY holds an installed tarnWeave (tools/test.sh installs the built
# tarball there); without it this tree is installed into the temporary
# directory. Needs root, as in CI: the daemons run as root.
# Every wait is bounded in wall-clock time and says what it waits for; each
# probe runs under its own timeout, so a probe that blocks (a name that does
# not resolve, say) cannot stretch it. The cluster names its hosts by
# address (127.0.0.1), so that it does not depend on name resolution.
# Exit status: 0 passed, 1 failed, 77 this machine cannot run the cluster
# (not root, a tool missing, or slurmd unable to start here, as in a
# container without a usable cgroup hierarchy), with the reason on a line
# "slurm cohort: cannot run here: ..."; tools/test.sh skips the cohort then,
# except under CI (CI=true), where it fails.
#   SLURM_TEST_TIMEOUT  seconds allowed for the R check (default 240)
#   SLURM_START_TIMEOUT seconds allowed for each daemon to start (default 30)
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "slurm-test: $*"; }
# cannot_run REASON: this machine cannot run the cluster.
cannot_run() {
  say "$1"
  echo "slurm cohort: cannot run here: $1"
  exit 77
}
start_timeout=${SLURM_START_TIMEOUT:-30}

if [ "$(id -u)" -ne 0 ]; then
  cannot_run "needs root to run munged, slurmctld and slurmd (CI runs as root)"
fi
for tool in munged mungekey munge unmunge slurmctld slurmd sbatch squeue sinfo \
            scontrol scancel Rscript timeout; do
  command -v "$tool" > /dev/null 2>&1 ||
    cannot_run "$tool not found (tools/setup-debian.sh installs it)"
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/tarnweave-slurm.XXXXXX") || exit 1
# munged wants every directory above its socket open to all.
chmod 755 "$dir"
mkdir -m 700 "$dir/munge"
mkdir -m 755 "$dir/run"
mkdir "$dir/state" "$dir/spool" "$dir/log" "$dir/work"
started=""
ctld=""

cleanup() {
  status=$?
  trap - EXIT INT TERM HUP
  # Jobs first, while slurmd is there to end their steps.
  if [ -n "$ctld" ] && kill -0 "$ctld" 2> /dev/null; then
    ids=$(timeout 10 squeue -h -o %i 2> /dev/null)
    # shellcheck disable=SC2086
    [ -z "$ids" ] || { timeout 10 scancel $ids 2> /dev/null; sleep 2; }
  fi
  # Then the daemons, last started first, each given 10 s to stop.
  for pid in $started; do
    kill "$pid" 2> /dev/null
    tries=0
    while kill -0 "$pid" 2> /dev/null && [ "$tries" -lt 50 ]; do
      sleep 0.2
      tries=$((tries + 1))
    done
    kill -9 "$pid" 2> /dev/null
    wait "$pid" 2> /dev/null
  done
  rm -rf "$dir"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# show_logs: the end of every daemon's log, for a failure.
show_logs() {
  for f in "$dir"/munge/munged.log "$dir"/log/*; do
    [ -f "$f" ] || continue
    echo "--- $f"
    tail -n 25 "$f"
  done
}
# await WHAT PID PROBE COMMAND...: waits up to $start_timeout s of wall-clock
# time for COMMAND (described as PROBE) to succeed while the daemon PID
# lives; each try of COMMAND gets at most 5 s.
await() {
  what=$1
  pid=$2
  probe=$3
  shift 3
  say "waiting up to $start_timeout s for $what ($probe)"
  deadline=$(( $(date +%s) + start_timeout ))
  until timeout 5 "$@" > /dev/null 2>&1; do
    if ! kill -0 "$pid" 2> /dev/null; then
      say "$what exited while starting"
      show_logs
      unusable "$what"
      exit 1
    fi
    if [ "$(date +%s)" -ge "$deadline" ]; then
      say "$what did not come up in $start_timeout s ($probe)"
      show_logs
      exit 1
    fi
    sleep 0.2
  done
}

# unusable WHAT: when the daemon's own words say this machine cannot run it
# (no usable cgroup hierarchy in a chroot or container), the cluster
# cannot run here at all.
unusable() {
  line=$(cat "$dir"/log/* 2> /dev/null | grep -i -m 1 -E \
    'cgroup filesystem not mounted|unable to initialize cgroup|cgroup.*(not supported|failed to)|cannot .*cgroup')
  [ -n "$line" ] && cannot_run "$1 cannot start on this machine: $line"
  return 0
}

lib=${1:-}
if [ -z "$lib" ]; then
  lib="$dir/lib"
  mkdir "$lib"
  say "installing tarnWeave from $root (up to 900 s)"
  timeout 900 R CMD INSTALL --library="$lib" "$root" > "$dir/install.log" 2>&1 || {
    cat "$dir/install.log"
    say "could not install tarnWeave from $root"
    exit 1
  }
fi
lib=$(cd "$lib" && pwd)
[ -d "$lib/tarnWeave" ] || { say "no tarnWeave installed in $lib"; exit 1; }

begin=$(date +%s)
mungekey --create --keyfile="$dir/munge/munge.key" > /dev/null || exit 1
socket="$dir/run/munge.socket"
munged --foreground --socket="$socket" --key-file="$dir/munge/munge.key" \
  --log-file="$dir/munge/munged.log" --pid-file="$dir/munge/munged.pid" \
  --seed-file="$dir/munge/munged.seed" > /dev/null 2>&1 &
started="$!"
await munged "$!" "a credential encoded and decoded" \
  sh -c "munge -n -S '$socket' | unmunge -S '$socket'"

# Two free ports, so that no other Slurm on this machine is in the way.
ports=$(timeout 60 Rscript -e 'p <- parallelly::freePort(20000:39999)
  cat(p, parallelly::freePort(setdiff(20000:39999, p)))') || {
  say "could not find two free ports in 60 s"
  exit 1
}
# shellcheck disable=SC2086
set -- $ports
cat > "$dir/slurm.conf" << EOF
ClusterName=tarnweave
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort=$1
SlurmdPort=$2
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$socket
StateSaveLocation=$dir/state
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/run/slurmctld.pid
SlurmdPidFile=$dir/run/slurmd.pid
SlurmctldLogFile=$dir/log/slurmctld.log
SlurmdLogFile=$dir/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MailProg=/bin/true
SlurmdParameters=config_overrides
ReturnToService=2
MinJobAge=600
NodeName=localhost NodeAddr=127.0.0.1 CPUs=$(nproc) RealMemory=1024 State=UNKNOWN
PartitionName=batch Nodes=localhost Default=YES MaxTime=INFINITE State=UP
EOF
# sbatch and squeue, run by batchtools from R, find the cluster through this.
export SLURM_CONF="$dir/slurm.conf"
export USER="${USER:-$(id -un)}"

# What a daemon says before its log file is open goes beside the logs.
slurmctld -D -f "$SLURM_CONF" > "$dir/log/slurmctld.out" 2>&1 &
ctld=$!
started="$! $started"
await slurmctld "$!" "scontrol ping answered" scontrol ping
slurmd -D -N localhost -f "$SLURM_CONF" > "$dir/log/slurmd.out" 2>&1 &
started="$! $started"
await slurmd "$!" "the node idle in sinfo" \
  sh -c 'sinfo -h -n localhost -o %T | grep -q -x idle'
say "one-node cluster up in $(( $(date +%s) - begin )) s ($(nproc) CPUs)"

cd "$dir/work" || exit 1
say "running the README's cohort as Slurm jobs (up to ${SLURM_TEST_TIMEOUT:-240} s)"
if R_LIBS="$lib" timeout "${SLURM_TEST_TIMEOUT:-240}" \
     Rscript "$root/tools/slurm-check.R" "$root/README.md"; then
  say "done in $(( $(date +%s) - begin )) s"
else
  say "the R check failed or timed out (${SLURM_TEST_TIMEOUT:-240} s)"
  timeout 10 squeue -t all 2> /dev/null
  show_logs
  for f in "$dir"/work/.future/*/*/logs/*; do
    [ -f "$f" ] || continue
    echo "--- $f"
    tail -n 25 "$f"
  done
  echo "slurm cohort: FAILED"
  exit 1
fi
