# The warm interpreter of one FastCGI pool slot. kavrelrun starts it as
#
#     perl '-M5.006;BEGIN{...eval of this program...}' KavrelB.pl
#
# so this runs while perl is about to compile KavrelB.pl as its main program. It loads what
# kavrel-preload.txt names, then for each request that comes over its control channel
# (descriptor 3) a child forked ahead takes the request's streams and environment and returns:
# perl then compiles and runs KavrelB.pl in that child exactly as `perl KavrelB.pl` would (a
# top-level die is perl's own, caller is empty, __FILE__ and $0 are KavrelB.pl, __END__ and
# #! switches work). The parent answers on the channel with the child's wait status.
#
# Everything here is lexical and anonymous: no package, nothing in %INC, and the few names of
# main:: that compiling it made are taken out again in each request, so that a request sees only
# what perl and the preload list put there. kavrelrun passes the numbers this
# cannot know without loading a module in KAVREL_WARM_CONSTANTS: the system calls prctl, dup3,
# pidfd_open and exit_group (0 where the system has none), O_CLOEXEC, EINTR, AF_UNIX,
# SOCK_STREAM and the clock ticks a second of /proc's start times.

# syscall passes a string as a pointer: the numbers are made numbers.
my ($sys_prctl, $sys_dup3, $sys_pidfd_open, $sys_exit_group, $o_cloexec, $eintr, $af_unix, $sock_stream, $clock_ticks) =
    map { 0 + $_ } split ' ', (delete $ENV{KAVREL_WARM_CONSTANTS} || '0 0 0 0 0 4 1 1 100');
# What compiling this program added; a name the preloaded modules were compiled against too
# (%SIG, $. and the like, seen by the count of its users) stays.
my %users_of_this_programs_names = map { $_ => Internals::SvREFCNT($main::{$_}) } grep { !$perls{$_} } keys %main::;
my $script = 'KavrelB.pl';
$0 = 'kavrelrun: warm interpreter';

# As kavrelrun was started: each request gets these back, and only what differs is reset.
my %signals_at_start = map { $_ => $SIG{$_} } keys %SIG;

open(my $control, '+<&=', 3) or die "kavrelrun: no control channel: $!\n";
binmode $control;

# The descriptor passing, loaded as XSLoader would but without its .pm files, so that %INC
# stays as perl made it.
my $load_fd_passing = sub {
    DynaLoader::boot_DynaLoader('DynaLoader') if defined &DynaLoader::boot_DynaLoader && !defined &DynaLoader::dl_load_file;
    for my $dir (@INC) {
        for my $ext ('so', 'bundle', 'dll') {
            my $file = "$dir/auto/IO/FDPass/FDPass.$ext";
            next unless -f $file;
            my $library = DynaLoader::dl_load_file($file, 0) or die "kavrelrun: cannot load $file: " . DynaLoader::dl_error() . "\n";
            my $boot = DynaLoader::dl_find_symbol($library, 'boot_IO__FDPass') or die "kavrelrun: $file is not IO::FDPass\n";
            DynaLoader::dl_install_xsub('IO::FDPass::bootstrap', $boot, $file)->('IO::FDPass');
            return;
        }
    }
    die "kavrelrun: the FastCGI mode needs the Perl module IO::FDPass (Debian: libio-fdpass-perl)\n";
};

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
$load_fd_passing->();
my @names_of_this_program = grep {
    exists $main::{$_} && Internals::SvREFCNT($main::{$_}) <= $users_of_this_programs_names{$_}
} keys %users_of_this_programs_names;

# The descriptor perl reads KavrelB.pl from. Forked children share its file position, so each
# request's child puts a description of its own on that descriptor before perl reads on.
my $script_fd;
if (my @script = stat $script) {
    for my $fd (3 .. 255) {
        my @seen = stat "/dev/fd/$fd" or next;
        if ($seen[0] == $script[0] && $seen[1] == $script[1]) {
            $script_fd = $fd;
            last;
        }
    }
}

# Orphans of a request (a child that called setsid and lost its parent) come back to this
# process rather than to init, so that a time limit can still reach them.
syscall($sys_prctl, 36, 1) if $sys_prctl;  # PR_SET_CHILD_SUBREAPER

my $read_exactly = sub {
    my ($want) = @_;
    my $got = '';
    while (length($got) < $want) {
        my $n = sysread($control, $got, $want - length($got), length($got));
        return undef unless $n;
    }
    return $got;
};

my $read_line = sub {
    my $line = '';
    while (1) {
        my $n = sysread($control, my $c, 1);
        return undef unless $n;
        return $line if $c eq "\n";
        $line .= $c;
    }
};

# One request from the control channel: its three descriptors and its environment; nothing
# when the channel has closed (kavrelrun is gone).
my $read_request = sub {
    my @fds;
    for (1 .. 3) {
        my $fd = IO::FDPass::recv(fileno $control);
        return unless defined $fd && $fd >= 0;
        push @fds, $fd;
    }
    my $size = $read_line->();
    return unless defined $size && $size =~ /\A\d+\z/;
    my $block = $read_exactly->($size);
    return unless defined $block;
    my %environment;
    for my $entry (split /\0/, $block) {
        my ($name, $value) = split /=/, $entry, 2;
        $environment{$name} = defined $value ? $value : '' if defined $name && $name ne '';
    }
    return (\@fds, \%environment);
};

my $close_fd = sub { open(my $handle, '<&=', $_[0]) and close $handle };

# The processes a kill must reach, from /proc where the system has it: the request's
# descendants, and the orphans that came back here since the request's child was made.
my $children_of = sub {
    my ($pid) = @_;
    my @children;
    # readdir, not glob: glob would load File::Glob into every request.
    opendir(my $tasks, "/proc/$pid/task") or return ();
    for my $task (grep { /\A\d+\z/ } readdir $tasks) {
        open(my $in, '<', "/proc/$pid/task/$task/children") or next;
        push @children, split ' ', (<$in> // '');
    }
    return @children;
};
my $start_time = sub {
    open(my $in, '<', "/proc/$_[0]/stat") or return undef;
    my $stat = <$in> // '';
    $stat =~ s/.*\) //s or return undef;
    return (split ' ', $stat)[19];
};
# Now, in the clock of those start times. The request's child was forked ahead, maybe while an
# earlier request still ran: what that request left must not count as this one's.
my $now_in_ticks = sub {
    open(my $in, '<', '/proc/uptime') or return undef;
    my ($seconds) = split ' ', (<$in> // '');
    return defined $seconds && $seconds =~ /\A[\d.]+\z/ ? int($seconds * $clock_ticks + 1e-6) : undef;
};
my %ready_pids;  # the children forked ahead: no request's processes
my $end_request_tree = sub {
    my ($pid, $since) = @_;
    kill 'KILL', -$pid;
    my %stopped;
    # Stopped processes cannot make more: stop what is found until nothing new turns up.
    for (1 .. 100) {
        my @found = ($pid);
        my @orphans = grep {
            $_ != $pid && !$ready_pids{$_} && defined $since && ($start_time->($_) // -1) >= $since
        } $children_of->($$);
        my @todo = ($pid, @orphans);
        push @found, @orphans;
        while (@todo) {
            my @children = $children_of->(shift @todo);
            push @found, @children;
            push @todo, @children;
        }
        my @new = grep { !$stopped{$_}++ } @found;
        last unless @new;
        kill 'STOP', @new;
    }
    kill 'KILL', keys %stopped;
};

# The end of a request's process is known at once from a process descriptor (pidfd), which the
# waits below watch. SIGCHLD writes a byte (one at most until read) to a pipe they watch too, so
# that orphans of earlier requests are reaped as they end; it cannot be the only word of an end,
# since perl runs a handler between statements and a signal just ahead of a wait is handled only
# after it. Without process descriptors the wait for a request's end looks again at growing
# intervals.
pipe(my $wake, my $wake_end) or die "kavrelrun: no pipe: $!\n";
my $wake_pending = 0;
$SIG{CHLD} = sub { syswrite($wake_end, 'c') unless $wake_pending++ };
# A child forked ahead may be gone when it is written to: that shows as the end of its link.
$SIG{PIPE} = 'IGNORE';
my %ended;  # wait status by process id, of the children reaped and not yet looked at
# Waits for one of the descriptors (numbers) to be readable, at most timeout seconds (undef: no
# limit), and reaps; returns those that are.
my $wait = sub {
    my ($timeout, @fds) = @_;
    my $watch = '';
    vec($watch, $_, 1) = 1 for @fds, fileno $wake;
    my $ready = select(my $seen = $watch, undef, undef, $timeout);
    if ($ready > 0 && vec($seen, fileno $wake, 1)) {
        sysread($wake, my $bytes, 64);
        $wake_pending = 0;
    }
    while ((my $reaped = waitpid(-1, 1)) > 0) {  # 1: WNOHANG
        $ended{$reaped} = $?;
    }
    return $ready > 0 ? grep { vec($seen, $_, 1) } @fds : ();
};
my $process_descriptor = sub {
    return undef unless $sys_pidfd_open;
    my $fd = syscall($sys_pidfd_open, $_[0], 0);
    return $fd >= 0 ? $fd : undef;
};
# A child forked ahead that has no request to take ends without running the END blocks of the
# preloaded modules: it was never a request.
my $leave = sub {
    syscall($sys_exit_group, $_[0]) if $sys_exit_group;
    exit $_[0];
};

my $become_request = sub {
    my ($fds, $environment) = @_;
    close $control;
    syscall($sys_prctl, 1, 0) if $sys_prctl;  # PR_SET_PDEATHSIG off: as `perl KavrelB.pl` has it
    my ($in, $out, $err) = @$fds;
    open(STDIN, '<&', $in) or exit 70;
    open(STDOUT, '>&', $out) or exit 70;
    open(STDERR, '>&', $err) or exit 70;
    $close_fd->($_) for $in, $out, $err;
    %ENV = %$environment;
    $0 = $script;
    $^T = time;
    @ARGV = ();
    if (open(my $fresh, '<', $script)) {
        if (defined $script_fd && $sys_dup3) {
            syscall($sys_dup3, fileno($fresh), $script_fd, $o_cloexec) >= 0 or exit 70;
        }
        close $fresh;
    } else {
        print STDERR "Can't open perl script \"$script\": $!\n";
        exit 2;
    }
    ($@, $!, $?) = ('', 0, 0);
};

# The children forked ahead, oldest first, each blocked ready to take a request, so that a
# request never waits for a fork: all that is the same for every request (the fork, the signal
# reset, the descriptors of this process closed, the process group) is done in them before any
# request comes. Each has a link to this process (a socket pair): on it the child waits for its
# turn, and says when it has read a request from the control channel. Only the first has the
# turn, so that one child at a time reads the channel, and it gets it only once the request
# before has ended, since until then this process reads the channel (kills). The next child is
# forked once a request is taken, while it runs.
my @ready;
my $request_ends;  # the process descriptor of the request running, this process's only
my $parent = $$;
# 1: one more is ready; 0: it could not be made; -1: this is the child, and has its request.
my $fork_ready = sub {
    my ($link, $link_end);
    unless (socketpair($link, $link_end, $af_unix, $sock_stream, 0)) {
        warn "kavrelrun: no socket pair: $!\n";
        return 0;
    }
    my $pid = fork;
    unless (defined $pid) {
        warn "kavrelrun: cannot fork: $!\n";
        return 0;
    }
    if ($pid == 0) {
        close $link;
        for my $other (@ready) {
            close $other->{link};
            $close_fd->($other->{ends}) if defined $other->{ends};
        }
        $close_fd->($request_ends) if defined $request_ends;
        close $wake;
        close $wake_end;
        # Ended with this process (PR_SET_PDEATHSIG, SIGKILL), which may be killed outright.
        syscall($sys_prctl, 1, 9) if $sys_prctl;
        $leave->(0) if getppid() != $parent;
        setpgrp(0, 0);
        for my $name (keys %SIG) {
            my ($now, $then) = ($SIG{$name}, $signals_at_start{$name});
            next if !defined $now && !defined $then || defined $now && defined $then && !ref $now && $now eq $then;
            $SIG{$name} = $then;  # undef is the default, and reads back as perl shows it
        }
        $0 = 'kavrelrun: ready for a request';
        my $n;
        do { $n = sysread($link_end, my $turn, 1) } while !defined $n && $! == $eintr;
        $leave->(0) unless $n;
        my ($fds, $environment) = $read_request->();
        $leave->(0) unless $fds;  # kavrelrun closed the channel
        syswrite($link_end, 't');
        close $link_end;
        $become_request->($fds, $environment);
        return -1;
    }
    close $link_end;
    setpgrp($pid, $pid);  # both sides, so that it holds whoever runs first
    push @ready, { pid => $pid, link => $link, ends => $process_descriptor->($pid) };
    $ready_pids{$pid} = 1;
    return 1;
};
# A child no longer waiting for its turn; its process descriptor is kept when it took a request.
my $forget_ready = sub {
    my ($child, $keep_ends) = @_;
    close $child->{link};
    $close_fd->($child->{ends}) if defined $child->{ends} && !$keep_ends;
    delete $ready_pids{$child->{pid}};
};
# The children forked ahead that were ended from outside are replaced.
my $drop_ended = sub {
    @ready = grep { exists $ended{$_->{pid}} ? ($forget_ready->($_), delete $ended{$_->{pid}}, 0) : 1 } @ready;
};
my $give_turn = sub {
    $drop_ended->();
    return if !@ready || $ready[0]{turn}++;
    syswrite($ready[0]{link}, 'g');
};

my $serve = sub {
    while (1) {
        $drop_ended->();
        while (@ready < 2) {
            my $forked = $fork_ready->();
            return if $forked < 0;
            last unless $forked;
        }
        unless (@ready) {
            sleep 1;
            next;
        }
        $give_turn->();
        my $first = $ready[0];
        next unless $first && $wait->(undef, fileno $first->{link});
        my $got = sysread($first->{link}, my $byte, 1);
        next if !defined $got && $! == $eintr;
        shift @ready;
        $forget_ready->($first, $got);
        my $pid = $first->{pid};
        unless ($got) {
            # Gone before it had a request: kavrelrun closed the channel (exit 0), or the child
            # was ended from outside, and another takes its place.
            waitpid($pid, 0) unless exists $ended{$pid};
            my $status = exists $ended{$pid} ? delete $ended{$pid} : $?;
            exit 0 if $status == 0;
            next;
        }
        my $since = $now_in_ticks->();
        $request_ends = $first->{ends};
        # Off the request's path: the next child, while this one runs.
        return if $fork_ready->() < 0;

        # Until the child is reaped its group cannot be reused, so a kill reaches only the request.
        my $pause = 0.0002;
        until (exists $ended{$pid}) {
            my @readable = $wait->(defined $request_ends ? undef : $pause, fileno $control,
                                   defined $request_ends ? $request_ends : ());
            $pause = $pause * 2 > 0.05 ? 0.05 : $pause * 2;
            for my $readable (grep { $_ == fileno $control } @readable) {
                my $n = sysread($control, my $command, 64);
                next if !defined $n && $! == $eintr;
                if (!$n) {
                    $end_request_tree->($pid, $since);
                    exit 0;
                }
                $end_request_tree->($pid, $since) if $command =~ /kill/;
            }
        }
        $close_fd->($request_ends) if defined $request_ends;
        $request_ends = undef;
        my $status = delete $ended{$pid};
        # The next child reads the channel from now on; kavrelrun sends nothing more until it has
        # this answer.
        $give_turn->();
        %ended = ();  # the orphans' ends are no one's answer
        my $answer = "status $status\n";
        while (length $answer) {
            my $put = syswrite($control, $answer);
            next if !defined $put && $! == $eintr;
            exit 0 unless $put;  # kavrelrun is gone
            substr($answer, 0, $put) = '';
        }
    }
};
$serve->();
# Only the request's child comes here. The BEGIN that carries this program has run; perl makes
# the name again for a script's own.
delete $main::{$_} for @names_of_this_program, 'BEGIN';
