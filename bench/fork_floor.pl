#!/usr/bin/perl
# The floor of the FastCGI mode: what one request costs at the least when each runs in a fresh
# child of a warm interpreter. This loads what the modules page of bench/fastcgi.py preloads,
# then forks a child that ends at once and reaps it, COUNT times, and prints the wall and CPU
# time (its own and its children's) of one fork, exit and reap.
#
#     perl bench/fork_floor.pl [--bare] [--exit perl|destructless|hard] [--count N] [--script FILE]
#                              [--page FILE]
#
# --script FILE: FILE compiled too, before the forks, as --compile-ahead compiles the script that
# KavrelB.pl runs (gitweb.cgi: the floor of its requests).
# --page FILE: each child runs FILE (do FILE, its output to /dev/null) before it ends: the floor
# of a request that runs that page in a fresh child, whose run pays the copy-on-write faults of
# every page of the warm image it touches. Also prints the same page run COUNT times in this
# process (its run where nothing is copied: what a persistent loop pays).
# --exit: how the child ends. perl: exit, as a script's end does (END blocks, global
# destruction, handles flushed and closed); destructless: the same END blocks and flushing,
# then POSIX::_exit, without global destruction; hard: POSIX::_exit at once.
use strict;
use warnings;
use POSIX ();
use Time::HiRes ();

my $destructless_child = 0;
# Defined first, so run last of the END blocks: by then every other END block has run.
END {
    if ($destructless_child) {
        select((select(STDERR), $| = 1)[0]);
        $| = 1;
        POSIX::_exit($?);
    }
}

my %option = (exit => 'perl', count => 2000, bare => 0);
while (@ARGV) {
    my $name = shift;
    if ($name eq '--bare') { $option{bare} = 1; next }
    die "usage: $0 [--bare] [--exit perl|destructless|hard] [--count N] [--script FILE] [--page FILE]\n"
        unless $name =~ /\A--(exit|count|script|page)\z/ && @ARGV;
    $option{$1} = shift;
}
unless ($option{bare}) {
    require File::Basename; require Data::Dumper; require Time::Local; require Digest::SHA; require Encode;
}

my $ending = {
    perl => sub { exit 0 },
    destructless => sub {
        $destructless_child = 1;
        exit 0;
    },
    hard => sub { POSIX::_exit(0) },
}->{$option{exit}} or die "$0: --exit perl, destructless or hard\n";

# The page, run as a request's child runs it: a fresh do of the file, standard output discarded.
sub run_page {
    open(STDOUT, '>', '/dev/null') or die "$0: /dev/null: $!\n";
    local %ENV = (%ENV, QUERY_STRING => 'page=17');
    my $page = $option{page} =~ m{\A/} ? $option{page} : "./$option{page}";
    do $page;
    die "$0: $option{page}: $@" if $@;
}

sub timed {
    my ($what, $each) = @_;
    my ($wall, @cpu) = (Time::HiRes::time(), times);
    $each->() for 1 .. $option{count};
    my $elapsed = Time::HiRes::time() - $wall;
    my @after = times;
    my $cpu = 0;
    $cpu += $after[$_] - $cpu[$_] for 0 .. 3;
    printf "%s %s: %.3f ms wall, %.3f ms CPU %s (%d)\n",
        defined $option{script} ? "modules and $option{script} compiled" : $option{bare} ? 'bare' : 'modules',
        $option{exit}, 1000 * $elapsed / $option{count}, 1000 * $cpu / $option{count}, $what, $option{count};
}

sub measure {
    if (defined $option{page}) {
        open(my $saved, '>&', \*STDOUT) or die "$0: dup: $!\n";
        timed("the page run in this process, $option{page}", sub {
            run_page();
            open(STDOUT, '>&', $saved) or die "$0: dup: $!\n";
        });
    }
    timed(defined $option{page} ? "a fork, the page's run, exit and reap" : 'a fork, exit and reap', sub {
        my $pid = fork // die "$0: fork: $!\n";
        if ($pid == 0) {
            run_page() if defined $option{page};
            $ending->();
        }
        waitpid($pid, 0);
    });
}

if (defined $option{script}) {
    # The script compiled as --compile-ahead compiles it, in a do through a hook in @INC whose
    # UNITCHECK block runs once the file is compiled and before any of it runs: the forks are
    # made there, and the script never runs.
    my $file = $option{script};
    (my $key = $file) =~ s{\A/}{};
    unshift @INC, sub {
        return unless $_[1] eq $key;
        open(my $in, '<', $file) or die "$0: $file: $!\n";
        return (\"package DB; UNITCHECK { main::measure(); close STDOUT; POSIX::_exit(0) } package main;\n#line 1 \"$file\"\n", $in);
    };
    do $key;
    die "$0: $file does not compile: $@" if $@;
    die "$0: $file: $!\n";
}
measure();
