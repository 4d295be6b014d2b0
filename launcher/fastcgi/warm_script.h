// The program of the warm interpreter (run as `perl -e`), in its working directory, the
// installation folder. It loads what kavrel-preload.txt names, then for each request that comes
// over its control channel (descriptor 3) forks a fresh child that takes the request's streams
// and environment and runs KavrelB.pl as `perl KavrelB.pl` would; it answers with the child's
// wait status. It loads nothing of its own but the descriptor passing, so that a request sees
// only the modules the site chose to preload.
#pragma once

namespace kavrel::fastcgi {

inline constexpr const char* kWarmScript = R"PERL(
$0 = 'kavrelrun: warm interpreter';
require IO::FDPass;
open(my $control, '+<&=', 3) or die "kavrelrun: no control channel: $!\n";
binmode $control;

if (open(my $list, '<', 'kavrel-preload.txt')) {
    while (my $line = <$list>) {
        $line =~ s/#.*//s;
        $line =~ s/^\s+|\s+$//g;
        next if $line eq '';
        if ($line !~ /\A[A-Za-z_]\w*(?:::\w+)*\z/) {
            warn "kavrelrun: kavrel-preload.txt line $.: not a module name: $line\n";
            next;
        }
        (my $file = "$line.pm") =~ s{::}{/}g;
        eval { require $file; 1 } or warn "kavrelrun: kavrel-preload.txt line $.: cannot load $line: $@";
    }
    close $list;
}

sub read_exactly {
    my ($want) = @_;
    my $got = '';
    while (length($got) < $want) {
        my $n = sysread($control, $got, $want - length($got), length($got));
        return undef unless $n;
    }
    return $got;
}

sub read_line {
    my $line = '';
    while (1) {
        my $n = sysread($control, my $c, 1);
        return undef unless $n;
        return $line if $c eq "\n";
        $line .= $c;
    }
}

sub close_fd {
    open(my $handle, '<&=', $_[0]) and close $handle;
}

# The child: the request's streams on 0, 1 and 2, its environment alone, KavrelB.pl run as the
# main program. A die at the top ends it as perl ends a script that dies.
sub run_request {
    my ($in, $out, $err, $environment) = @_;
    open(STDIN, '<&', $in) or exit 70;
    open(STDOUT, '>&', $out) or exit 70;
    open(STDERR, '>&', $err) or exit 70;
    close_fd($_) for $in, $out, $err;
    # Only what a preloaded module set: each reset is a system call.
    for (keys %SIG) { $SIG{$_} = 'DEFAULT' if defined $SIG{$_} && !ref $SIG{$_} && $SIG{$_} ne 'DEFAULT' || ref $SIG{$_} }
    %ENV = %$environment;
    $0 = 'KavrelB.pl';
    @ARGV = ();
    $| = 0;
    unless (-e 'KavrelB.pl') {
        print STDERR "Can't open perl script \"KavrelB.pl\": No such file or directory\n";
        exit 2;
    }
    ($@, $!, $?) = ('', 0, 0);
    do './KavrelB.pl';
    if ($@) {
        my $status = (0 + $!) || ($? >> 8) || 255;
        print STDERR $@;
        exit($status & 255 || 255);
    }
    exit 0;
}

# One request from the control channel: its three descriptors and its environment; nothing
# when the channel has closed (kavrelrun is gone).
sub read_request {
    my @fds;
    for (1 .. 3) {
        my $fd = IO::FDPass::recv(fileno $control);
        return unless defined $fd && $fd >= 0;
        push @fds, $fd;
    }
    my $size = read_line();
    return unless defined $size && $size =~ /\A\d+\z/;
    my $block = read_exactly($size);
    return unless defined $block;
    my %environment;
    for my $entry (split /\0/, $block) {
        my ($name, $value) = split /=/, $entry, 2;
        $environment{$name} = defined $value ? $value : '' if defined $name && $name ne '';
    }
    return (\@fds, \%environment);
}

# Each request's child is forked while the slot waits for the request, so that the request does
# not wait for the fork: the child reads the request itself, says on its pipe that it has it
# (from then on the channel is the warm interpreter's again), and holds the pipe's write end
# until it ends (or becomes another program, which is waited for in turn).
while (1) {
    pipe(my $alive, my $alive_end) or die "kavrelrun: no pipe: $!\n";
    my $pid = fork;
    unless (defined $pid) {
        warn "kavrelrun: cannot fork: $!\n";
        sleep 1;
        next;
    }
    if ($pid == 0) {
        close $alive;
        my ($fds, $environment) = read_request();
        exit 0 unless $fds;
        setpgrp(0, 0);
        syswrite($alive_end, 'r');
        close $control;
        run_request(@$fds, $environment);
    }
    close $alive_end;
    unless (sysread($alive, my $taken, 1)) {
        # Gone before it had a request: kavrelrun closed the channel (exit 0), or the child was
        # ended from outside, and another takes its place.
        waitpid($pid, 0);
        exit 0 if $? == 0;
        next;
    }
    setpgrp($pid, $pid);

    # Until the child is reaped its group cannot be reused, so a kill reaches only the request.
    # The end of file comes as the child exits, a moment before it can be reaped: the wait for
    # that starts short and grows (an exec'd program may run on for long).
    my ($gone, $status, $pause) = (0, undef, 0.0002);
    while (!defined $status) {
        my $watch = '';
        vec($watch, fileno $control, 1) = 1;
        vec($watch, fileno $alive, 1) = 1 unless $gone;
        my $ready = select(my $seen = $watch, undef, undef, $gone ? $pause : undef);
        $pause = $pause * 2 > 0.05 ? 0.05 : $pause * 2 if $gone;
        if ($ready > 0 && vec($seen, fileno $control, 1)) {
            my $n = sysread($control, my $command, 64);
            if (!$n) {
                kill 'KILL', -$pid;
                waitpid($pid, 0);
                exit 0;
            }
            kill 'KILL', -$pid if $command =~ /kill/;
        }
        if (!$gone && $ready > 0 && vec($seen, fileno $alive, 1)) {
            $gone = 1 unless sysread($alive, my $byte, 1);
        }
        $status = $? if $gone && waitpid($pid, 1) == $pid;  # 1: WNOHANG
    }
    close $alive;
    syswrite($control, "status $status\n");
}
)PERL";

}  // namespace kavrel::fastcgi
