#!/usr/bin/env bash
# A one-node Slurm cluster on localhost for the farm's tests, everything in a
# temporary folder: munge key and socket, slurm.conf, state, spool and logs.
#
# Usage (as root): slurm-cluster.sh READYFILE
#   Brings the cluster up, writes "SLURM_CONF=<path>" into READYFILE once
#   sbatch can reach it, then holds it until SIGTERM, SIGINT or the death of
#   the process that started it. Then every daemon is stopped by its PID
#   (SIGKILL after a grace period) and the folder is removed.
#   Exit status 0 after a clean stop, 1 when the cluster did not come up
#   (with the daemons' last log lines on stderr), 2 for bad use.
#
# Two runs at once (a normal and a sanitizer pass, two developers) get
# different ports: each run tries port pairs from a base picked by its PID and
# takes the first pair that nothing listens on and its slurmctld could bind.
set -uo pipefail

ready_file="${1:-}"
if [ -z "$ready_file" ]; then
    echo "usage: slurm-cluster.sh READYFILE" >&2
    exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "slurm-cluster.sh: needs root (slurmd runs jobs as their users)" >&2
    exit 2
fi
for program in munged mungekey slurmctld slurmd sinfo setpriv ss; do
    if ! command -v "$program" >/dev/null 2>&1; then
        echo "slurm-cluster.sh: $program not found (install slurm-wlm and munge)" >&2
        exit 2
    fi
done

# Every client call gets a bound: a stalled munge makes sinfo hang forever.
client_timeout=10
grace=5
parent=$PPID
# A run killed outright (SIGKILL) cannot clean up: its daemons die with it
# (see start_daemon), and its folder goes at the next run.
for old in /tmp/fogline-slurm.*; do
    [ -f "$old/owner" ] || continue
    owner="$(cat "$old/owner" 2>/dev/null)"
    case "$owner" in ''|*[!0-9]*) continue ;; esac
    kill -0 "$owner" 2>/dev/null || rm -rf "$old"
done
root="$(mktemp -d /tmp/fogline-slurm.XXXXXX)"
chmod 755 "$root"
echo $$ >"$root/owner"
pids=()

stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for _ in $(seq $((grace * 10))); do
        local alive=0
        for pid in "${pids[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
        [ $alive = 0 ] && break
        sleep 0.1
    done
    # slurmd ignores SIGTERM until it has registered with the controller.
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
    pids=()
}

finish() {
    stop_all
    rm -rf "$root"
}
trap finish EXIT
trap 'exit 0' TERM INT HUP

# Starts a daemon in the foreground of its own, as our child: its PID is ours
# to stop, and it dies with us (SIGKILL on our death) if we are killed.
start_daemon() {
    local log="$1"
    shift
    setpriv --pdeathsig KILL "$@" >>"$log" 2>&1 &
    pids+=($!)
}

show_logs() {
    local f
    for f in "$root"/*.log; do
        [ -f "$f" ] || continue
        echo "--- $(basename "$f")" >&2
        tail -n 15 "$f" >&2
    done
}

port_free() {
    ! ss -Hltn "sport = :$1" 2>/dev/null | grep -q .
}

# munge: a key of our own, and a socket folder every user may enter.
mkdir -p "$root/munge"
chmod 700 "$root/munge"
mkdir -p "$root/munge-run"
chmod 755 "$root/munge-run"
if ! mungekey --create --keyfile="$root/munge/munge.key" >/dev/null 2>&1; then
    echo "slurm-cluster.sh: mungekey could not create a key" >&2
    exit 1
fi
chmod 600 "$root/munge/munge.key"
socket="$root/munge-run/munge.socket"
start_daemon "$root/munged.log" munged --foreground --force \
    --key-file="$root/munge/munge.key" --socket="$socket" \
    --pid-file="$root/munge/munged.pid" --seed-file="$root/munge/munged.seed" \
    --log-file="$root/munge/munged.log"
for _ in $(seq 50); do
    [ -S "$socket" ] && break
    sleep 0.1
done
if [ ! -S "$socket" ]; then
    echo "slurm-cluster.sh: munged did not start" >&2
    show_logs
    exit 1
fi

host="$(hostname -s)"
mkdir -p "$root/state" "$root/spool"
conf="$root/slurm.conf"

write_conf() {
    cat >"$conf" <<EOF
ClusterName=fogline-test
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$1
SlurmdPort=$2
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$root/state
SlurmdSpoolDir=$root/spool
SlurmctldPidFile=$root/slurmctld.pid
SlurmdPidFile=$root/slurmd.pid
SlurmctldLogFile=$root/slurmctld.log
SlurmdLogFile=$root/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/backfill
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/filetxt
JobCompLoc=$root/jobcomp.txt
DependencyParameters=kill_invalid_depend
ReturnToService=2
MpiDefault=none
MailProg=/bin/true
SlurmctldTimeout=10
SlurmdTimeout=10
MinJobAge=600
NodeName=fognode NodeHostname=$host NodeAddr=127.0.0.1 CPUs=2 State=UNKNOWN
PartitionName=fog Nodes=fognode Default=YES MaxTime=INFINITE State=UP
EOF
}

export SLURM_CONF="$conf"
base=$((20000 + ($$ % 4000) * 2))
up=0
for attempt in 0 1 2 3 4; do
    ctld_port=$((base + attempt * 2))
    node_port=$((ctld_port + 1))
    if ! port_free "$ctld_port" || ! port_free "$node_port"; then continue; fi
    write_conf "$ctld_port" "$node_port"
    rm -rf "$root/state"/* "$root/spool"/*
    start_daemon "$root/slurmctld.log" slurmctld -D -i -f "$conf"
    start_daemon "$root/slurmd.log" slurmd -D -N fognode -f "$conf"
    # Ready when the node takes jobs (about two seconds).
    for _ in $(seq 60); do
        state="$(timeout $client_timeout sinfo -h -n fognode -o %t 2>/dev/null)"
        if [ "$state" = idle ]; then up=1; break; fi
        if ! kill -0 "${pids[1]}" 2>/dev/null || ! kill -0 "${pids[2]}" 2>/dev/null; then break; fi
        sleep 0.25
    done
    [ $up = 1 ] && break
    # Someone took the port meanwhile, or something else went wrong: say
    # what, stop these two and try the next pair.
    show_logs
    for pid in "${pids[2]}" "${pids[1]}"; do kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
    pids=("${pids[0]}")
done
if [ $up != 1 ]; then
    echo "slurm-cluster.sh: the cluster did not come up" >&2
    exit 1
fi

echo "SLURM_CONF=$conf" >"$ready_file.tmp" && mv "$ready_file.tmp" "$ready_file"
# Hold until told to stop, or until whoever started us is gone.
while kill -0 "$parent" 2>/dev/null; do
    sleep 0.5 &
    wait $!
done
exit 0
