# The warm interpreter of one FastCGI pool slot. kavrelrun starts it as
#
#     perl '-M5.006;BEGIN{...eval of this program...}' KavrelB.pl
#
# so this runs while perl is about to compile KavrelB.pl as its main program. It loads what
# kavrel-preload.txt names, then for each request that comes over its control channel
# (descriptor 3) forks a child that takes the request's streams and environment and returns:
# perl then compiles and runs KavrelB.pl in that child exactly as `perl KavrelB.pl` would (a
# top-level die is perl's own, caller is empty, __FILE__ and $0 are KavrelB.pl, __END__ and
# #! switches work). The parent answers on the channel with the child's wait status.
#
# Everything here is lexical and anonymous: no package, nothing in %INC, and the few names of
# main:: that compiling it made are taken out again in each request, so that a request sees only
# what perl and the preload list put there. kavrelrun passes the numbers this
# cannot know without loading a module in KAVREL_WARM_CONSTANTS: the system calls prctl, dup3
# and pidfd_open (0 where the system has none), O_CLOEXEC and EINTR.

# syscall passes a string as a pointer: the numbers are made numbers.
my ($sys_prctl, $sys_dup3, $sys_pidfd_open, $o_cloexec, $eintr) =
    map { 0 + $_ } split ' ', (delete $ENV{KAVREL_WARM_CONSTANTS} || '0 0 0 0 4');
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
my $end_request_tree = sub {
    my ($pid) = @_;
    kill 'KILL', -$pid;
    my $since = $start_time->($pid);
    my %stopped;
    # Stopped processes cannot make more: stop what is found until nothing new turns up.
    for (1 .. 100) {
        my @found = ($pid);
        my @orphans = grep { $_ != $pid && defined $since && ($start_time->($_) // -1) >= $since } $children_of->($$);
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

my $become_request = sub {
    my ($fds, $environment) = @_;
    close $wake;
    close $wake_end;
    close $control;
    for my $name (keys %SIG) {
        my ($now, $then) = ($SIG{$name}, $signals_at_start{$name});
        next if !defined $now && !defined $then || defined $now && defined $then && !ref $now && $now eq $then;
        $SIG{$name} = $then;  # undef is the default, and reads back as perl shows it
    }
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

# Each request's child is forked while the slot waits for the request, so that the request does
# not wait for the fork: the child reads the request itself and says on its own pipe that it has
# it, from when on the channel is this process's again.
my $serve = sub {
    while (1) {
        pipe(my $taken, my $taken_end) or die "kavrelrun: no pipe: $!\n";
        my $pid = fork;
        unless (defined $pid) {
            warn "kavrelrun: cannot fork: $!\n";
            sleep 1;
            next;
        }
        if ($pid == 0) {
            close $taken;
            my ($fds, $environment) = $read_request->();
            exit 0 unless $fds;
            setpgrp(0, 0);
            syswrite($taken_end, 't');
            close $taken_end;
            $become_request->($fds, $environment);
            return;
        }
        close $taken_end;
        my $got;
        until (defined $got) {
            # The child's end closes the pipe: once it is reaped, the pipe holds its word or
            # nothing, and a read does not wait (a fast request is over before this looks).
            next unless $wait->(undef, fileno $taken) || exists $ended{$pid};
            $got = sysread($taken, my $byte, 1);
            $got = 0 if !defined $got && $! != $eintr;
        }
        close $taken;
        unless ($got) {
            # Gone before it had a request: kavrelrun closed the channel (exit 0), or the child
            # was ended from outside, and another takes its place.
            waitpid($pid, 0) unless exists $ended{$pid};
            my $status = exists $ended{$pid} ? delete $ended{$pid} : $?;
            exit 0 if $status == 0;
            next;
        }
        setpgrp($pid, $pid);

        # Until the child is reaped its group cannot be reused, so a kill reaches only the request.
        my $ends = $process_descriptor->($pid);
        my $pause = 0.0002;
        until (exists $ended{$pid}) {
            my @readable = $wait->(defined $ends ? undef : $pause, fileno $control, defined $ends ? $ends : ());
            $pause = $pause * 2 > 0.05 ? 0.05 : $pause * 2;
            for my $readable (grep { $_ == fileno $control } @readable) {
                my $n = sysread($control, my $command, 64);
                next if !defined $n && $! == $eintr;
                if (!$n) {
                    $end_request_tree->($pid);
                    exit 0;
                }
                $end_request_tree->($pid) if $command =~ /kill/;
            }
        }
        $close_fd->($ends) if defined $ends;
        my $status = delete $ended{$pid};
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
