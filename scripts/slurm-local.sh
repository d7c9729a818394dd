#!/usr/bin/env bash
# A one-node Slurm cluster on this machine, for trying and testing the Slurm
# backend of `olgsim sweep`:
#
#   bash scripts/slurm-local.sh start    # munged, slurmctld, slurmd; waits for the node
#   bash scripts/slurm-local.sh status   # exit 0 when a node is ready for jobs
#   bash scripts/slurm-local.sh stop     # ends the daemons this script started
#
# Needs Debian's slurmctld, slurmd, slurm-client and munge (bash
# scripts/install-deps.sh --slurm) and root: slurmd runs the jobs as their
# users. munged runs as the munge user with the key its package made; the
# cluster's slurm.conf (/etc/slurm/slurm.conf) names this machine's short host
# name as the controller and the only node, with as many CPUs as slurmd finds.
# A slurm.conf that this script did not write is never replaced.
set -euo pipefail

conf=/etc/slurm/slurm.conf
marker="# written by olgsim scripts/slurm-local.sh"
state=/var/lib/olgsim-slurm
logs=/var/log/olgsim-slurm
run=/run/olgsim-slurm

say() { echo "slurm-local: $*"; }
die() { echo "slurm-local: $*" >&2; exit 1; }

# A node that takes jobs: idle, mixed or allocated.
node_ready() {
  local s
  s=$(timeout 10 sinfo -h -N -o '%T' 2>/dev/null | head -n 1) || return 1
  case "$s" in idle | mixed | allocated | completing) return 0 ;; *) return 1 ;; esac
}

munge_works() { munge -n 2>/dev/null | unmunge >/dev/null 2>&1; }

alive() { [ -f "$1" ] && kill -0 "$(cat "$1")" 2>/dev/null; }

# Runs a daemon with no open file of this shell's beyond the standard three:
# a daemon outlives the script and whatever started it, and must not keep
# their locks or pipes (a test run under flock would hold the lock for as
# long as the cluster runs).
daemon() {
  (
    for fd in /proc/$BASHPID/fd/*; do
      fd=${fd##*/}
      if [ "$fd" -gt 2 ]; then eval "exec $fd>&-" 2>/dev/null || true; fi
    done
    exec "$@"
  )
}

need_tools() {
  local t
  for t in munged munge unmunge slurmctld slurmd sinfo scontrol sbatch; do
    command -v "$t" >/dev/null 2>&1 ||
      die "$t is not installed; install the cluster's packages with: bash scripts/install-deps.sh --slurm"
  done
  [ "$(id -u)" -eq 0 ] || die "the local cluster needs root (slurmd starts the jobs as their users)"
}

start_munge() {
  if munge_works; then return 0; fi
  [ -s /etc/munge/munge.key ] || die "/etc/munge/munge.key is missing (reinstall the munge package)"
  install -d -o munge -g munge -m 0755 /run/munge
  install -d -o munge -g munge -m 0700 /var/log/munge /var/lib/munge
  daemon runuser -u munge -- /usr/sbin/munged
  for _ in $(seq 50); do munge_works && return 0; sleep 0.1; done
  die "munged started but does not answer (see /var/log/munge/munged.log)"
}

write_conf() {
  local host node
  host=$(hostname -s)
  if [ -f "$conf" ] && ! grep -qxF "$marker" "$conf"; then
    die "$conf exists and was not written by this script; it is left alone"
  fi
  # slurmd -C prints this machine's node line (CPUs, sockets, cores, memory).
  node=$(slurmd -C | head -n 1)
  [[ "$node" == NodeName=* ]] || die "slurmd -C does not describe this machine: $node"
  install -d -m 0755 "$state/ctld" "$state/d" "$logs" "$run" /etc/slurm
  cat >"$conf.new" <<EOF
$marker
ClusterName=olgsim-local
SlurmctldHost=$host
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
MpiDefault=none
ReturnToService=2
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MaxArraySize=100001
MinJobAge=600
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/d
SlurmctldPidFile=$run/slurmctld.pid
SlurmdPidFile=$run/slurmd.pid
SlurmctldLogFile=$logs/slurmctld.log
SlurmdLogFile=$logs/slurmd.log
$node State=UNKNOWN
PartitionName=local Nodes=$host Default=YES MaxTime=INFINITE State=UP
EOF
  mv "$conf.new" "$conf"
}

start() {
  need_tools
  if node_ready; then say "a cluster is running already:"; sinfo; return 0; fi
  start_munge
  write_conf
  alive "$run/slurmctld.pid" || daemon slurmctld
  alive "$run/slurmd.pid" || daemon slurmd
  local host
  host=$(hostname -s)
  for i in $(seq 300); do
    if node_ready; then sinfo; return 0; fi
    # A node the controller remembers as down from an earlier life comes back.
    if [ $((i % 20)) -eq 0 ]; then
      scontrol update NodeName="$host" State=RESUME >/dev/null 2>&1 || true
    fi
    sleep 0.1
  done
  sinfo || true
  die "the node did not become idle within 30 s (logs: $logs)"
}

stop() {
  local f
  for f in "$run/slurmd.pid" "$run/slurmctld.pid"; do
    if alive "$f"; then kill "$(cat "$f")"; fi
  done
  for _ in $(seq 100); do
    alive "$run/slurmd.pid" || alive "$run/slurmctld.pid" || break
    sleep 0.1
  done
  if [ -f /run/munge/munged.pid ] && grep -qxF "$marker" "$conf" 2>/dev/null; then
    kill "$(cat /run/munge/munged.pid)" 2>/dev/null || true
  fi
  say "stopped"
}

status() {
  if node_ready; then sinfo; return 0; fi
  say "no node ready for jobs"
  return 1
}

# One start or stop at a time (the tests may start the cluster side by side).
cmd="${1:-status}"
case "$cmd" in
  start | stop)
    install -d -m 0755 "$run" 2>/dev/null || true
    exec 9>"$run/lock" || die "cannot open $run/lock"
    flock 9
    "$cmd"
    ;;
  status) status ;;
  *) die "usage: slurm-local.sh start|stop|status" ;;
esac
