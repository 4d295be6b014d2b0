# The warm interpreter of one FastCGI pool slot. kavrelrun starts it as
#
#     perl '-M5.006;BEGIN{...eval of this program...}' KavrelB.pl
#
# so this runs while perl is about to compile KavrelB.pl as its main program. It loads what
# kavrel-preload.txt names, then for each request that comes over its control channel
# (descriptor 3) forks a child that takes the request's streams and environment and returns:
# perl then compiles and runs KavrelB.pl in that child exactly as `perl KavrelB.pl` would (a
# top-level die is perl's own, caller is empty, __FILE__ and $0 are KavrelB.pl, __END__ and
# #! switches work). The parent answers on the channel with the child's wait status. With
# --compile-ahead (at the end) the script that KavrelB.pl does is compiled here first, and the
# child runs it compiled.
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
# kavrelrun --compile-ahead starts the program with this 1 (a line compile-ahead in
# kavrel-preload.txt asks the same).
my $compile_ahead = 0;
# How this process was started, read before $0 is set (which may write over both): a warm
# interpreter whose script has changed starts itself again with them.
my $started_as = sub {
    open(my $in, '<', "/proc/self/$_[0]") or return ();
    local $/;
    my $text = <$in>;
    return defined $text ? split /\0/, $text : ();
};
my @command_line = $started_as->('cmdline');
my @environment_at_start = $started_as->('environ');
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
        if ($line eq 'compile-ahead') {
            $compile_ahead = 1;
            next;
        }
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
# descendants, and the orphans that came back here since the request's child was made. A start
# time is in clock ticks, so an earlier request's orphan may share the tick of the child's fork:
# the orphans already here at the fork (by id and start time) are never the request's.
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
my $orphans_here = sub {
    return { map { $_ => $start_time->($_) // -1 } $children_of->($$) };
};
my $end_request_tree = sub {
    my ($pid, $earlier) = @_;
    kill 'KILL', -$pid;
    my $since = $start_time->($pid);
    my %stopped;
    my $is_earlier = sub {
        my ($orphan, $started) = @_;
        return exists $earlier->{$orphan} && $earlier->{$orphan} == $started;
    };
    # Stopped processes cannot make more: stop what is found until nothing new turns up.
    for (1 .. 100) {
        my @found = ($pid);
        my @orphans = grep {
            my $started = $start_time->($_) // -1;
            $_ != $pid && defined $since && $started >= $since && !$is_earlier->($_, $started)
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

# Set below when the script is compiled ahead.
my $ahead;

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
    if ($ahead) {
        # The script was compiled ahead; perl reads no main program in this process.
    } elsif (open(my $fresh, '<', $script)) {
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
        my $earlier = $orphans_here->();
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
            # A script compiled ahead and changed since runs afresh, and the warm interpreter is
            # warmed again after this request.
            my $stale = $ahead && !$ahead->{unchanged}->();
            syswrite($taken_end, $stale ? 's' : 't');
            close $taken_end;
            $become_request->($fds, $environment);
            $ahead->{run_afresh}->() if $stale;
            return;
        }
        close $taken_end;
        my ($got, $word);
        until (defined $got) {
            # The child's end closes the pipe: once it is reaped, the pipe holds its word or
            # nothing, and a read does not wait (a fast request is over before this looks).
            next unless $wait->(undef, fileno $taken) || exists $ended{$pid};
            $got = sysread($taken, $word, 1);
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
                    $end_request_tree->($pid, $earlier);
                    exit 0;
                }
                $end_request_tree->($pid, $earlier) if $command =~ /kill/;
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
        $ahead->{start_again}->() if $word eq 's';
    }
};

# --compile-ahead. KavrelB.pl is the installation's one line `do "FILE"; die $@ if $@;`, and
# what compiling costs is FILE. This process compiles FILE once, at the very point where perl
# would in each request: it lets perl compile as the main program that line with FILE reached
# through a hook in @INC (an absolute name never consults @INC), and FILE's compiled code ends
# in a UNITCHECK block, run once the file is compiled and before any of it runs. That block
# serves the requests: each request's child comes back out of it and perl runs FILE's code in
# the child inside KavrelB.pl's do, as in CGI mode (the frame, __FILE__, die and warning
# messages, the __DATA__ handle, the result of the do). A file that does not compile leaves
# its error in $@; the requests are then served after the do, and each dies with it.
#
# The code is kept as text and compiled only where it is asked for: compiled into every warm
# interpreter, it made each request's fork and exit about a tenth dearer (bench/README.md).
my $compile_ahead_line = __LINE__ + 2;
my $compile_ahead_program = <<'COMPILE_AHEAD';
my $same_disposition = sub {
    my ($one, $other) = @_;
    return !defined $one && !defined $other
        || defined $one && defined $other && (ref $one ? ref $other && $one == $other : !ref $other && $one eq $other);
};
my $identity = sub {
    my @seen = stat $_[0];
    return @seen ? join(' ', @seen[0, 1, 7, 9]) : 'missing';  # device, inode, size, mtime
};
# The DATA handles that the compile made of FILE's own descriptor (__DATA__ makes one in the
# package it is read in).
my $data_handles_on = sub {
    my ($fd) = @_;
    my (@found, %seen);
    my @stashes = (\%main::);
    while (my $stash = shift @stashes) {
        next if $seen{$stash}++;
        for my $name (keys %$stash) {
            my $glob = \$stash->{$name};
            next unless ref $glob eq 'GLOB';
            if ($name =~ /::\z/) {
                my $inner = *{$$glob}{HASH};
                push @stashes, $inner if $inner;
            } elsif ($name eq 'DATA') {
                my $io = *{$$glob}{IO};
                my $number = $io && fileno $io;
                push @found, $$glob if defined $number && $number == $fd;
            }
        }
    }
    return @found;
};
my $plan_compile_ahead = sub {
    my $text = '';
    if (open(my $in, '<', $script)) {
        local $/;
        $text = <$in> // '';
    }
    my ($file) = $text =~ m{\A\s*do\s*"(/[^"\\\$\@]+)"\s*;\s*die\s+\$\@\s+if\s+\$\@\s*;\s*\z};
    unless (defined $file) {
        warn "kavrelrun: compile-ahead: $script is not the installation's line do \"/FILE\"; die \$\@ if \$\@;"
            . " (FILE absolute), so it is compiled for each request\n";
        return undef;
    }
    unless (defined $script_fd && $sys_dup3) {
        warn "kavrelrun: compile-ahead: this system cannot give perl its main program here, so $script is"
            . " compiled for each request\n";
        return undef;
    }
    my %plan = (file => $file, key => substr($file, 1), bootstrap => $identity->($script),
                identity => 'missing', output => '', errors => '', signals => {}, data => []);
    my $glob_for_after = 'kavrelrun: after the compile';
    my $glob_for_compiled = 'kavrelrun: compiled';
    my (%signals_before, $end_capture, $had_unitcheck, $hook);

    # What the compile writes (warnings, BEGIN blocks' output) goes to each request in CGI mode.
    my $capture = sub {
        open(my $saved_out, '>&', \*STDOUT) or return undef;
        open(my $saved_err, '>&', \*STDERR) or return undef;
        open(my $out, '+>', undef) or return undef;
        open(my $err, '+>', undef) or return undef;
        open(STDOUT, '>&', $out) or return undef;
        open(STDERR, '>&', $err) or return undef;
        return sub {
            my $was = select STDOUT;
            my $flushing = $|;
            $| = 1;
            $| = $flushing;
            select $was;
            open(STDOUT, '>&', $saved_out);
            open(STDERR, '>&', $saved_err);
            my @captured;
            for my $handle ($out, $err) {
                seek($handle, 0, 0);
                local $/;
                push @captured, scalar(<$handle>) // '';
                close $handle;
            }
            return @captured;
        };
    };
    $hook = sub {
        my (undef, $name) = @_;
        return unless $name eq $plan{key};
        # What compiling this program made goes now, so that the script's compile makes what it
        # names afresh, as in a process of its own.
        delete $main::{$_} for @names_of_this_program, 'BEGIN';
        open(my $source, '<', $plan{file}) or return;
        $plan{identity} = join ' ', (stat $source)[0, 1, 7, 9];
        $plan{fd} = fileno $source;
        %signals_before = map { $_ => $SIG{$_} } keys %SIG;
        $had_unitcheck = exists $DB::{UNITCHECK};
        $end_capture = $capture->();
        $0 = $script;
        $^T = time;
        # Perl reads this and then the file as one unit; the block is in package DB, whose
        # UNITCHECK name nothing else uses.
        my $prefix = "package DB; UNITCHECK { &{delete \$main::{'$glob_for_compiled'}} } package main;\n"
                   . "#line 1 \"$plan{file}\"\n";
        return (\$prefix, $source);
    };
    my $after_compile = sub {
        my ($compiled) = @_;
        ($plan{output}, $plan{errors}) = $end_capture->() if $end_capture;
        $end_capture = undef;
        $0 = 'kavrelrun: warm interpreter';
        # What the compile set in %SIG is each request's; this process keeps its own.
        for my $name (keys %SIG) {
            my ($now, $before) = ($SIG{$name}, $signals_before{$name});
            next if $same_disposition->($now, $before);
            $plan{signals}{$name} = $now;
            $SIG{$name} = $before;
        }
        if ($compiled && defined $plan{fd}) {
            $plan{data} = [map { [$_, tell $_] } $data_handles_on->($plan{fd})];
        }
        @INC = grep { !ref $_ || $_ != $hook } @INC;
        if (defined $plan{fd}) {
            delete $INC{$plan{key}};
            $INC{$plan{file}} = $plan{file};
        }
        # The prefix's lines were compiled under the hook's name for the file.
        delete $main::{$_} for grep { /\A_<\/loader\/0x[0-9a-f]+\// } keys %main::;
    };
    my $serve_compiled = sub {
        $serve->();
        # A request's child from here on.
        delete $main::{$_} for $glob_for_after, $glob_for_compiled;
        delete $DB::{UNITCHECK} unless $had_unitcheck;
        $SIG{$_} = $plan{signals}{$_} for keys %{$plan{signals}};
        for (@{$plan{data}}) {
            # Each request reads the data from where the compile left it, on a description of
            # its own.
            my ($handle, $position) = @$_;
            open(my $fresh, '<', $plan{file}) or next;
            syscall($sys_dup3, fileno($fresh), fileno($handle), $o_cloexec);
            close $fresh;
            seek($handle, $position, 0);
        }
        syswrite(STDERR, $plan{errors}) if length $plan{errors};
        print STDOUT $plan{output} if length $plan{output};
    };
    *{"main::$glob_for_compiled"} = sub {
        $after_compile->(1);
        $serve_compiled->();
        ($@, $!) = ('', 0);
    };
    *{"main::$glob_for_after"} = sub {
        # Reached in this process only when the file did not compile (or is not there).
        my ($error, $errno) = ($@, $!);
        $after_compile->(0);
        $serve_compiled->();
        ($@, $!) = ($error, $errno);
    };
    $plan{unchanged} = sub { $identity->($plan{file}) eq $plan{identity} && $identity->($script) eq $plan{bootstrap} };
    $plan{run_afresh} = sub {
        exec { $^X } 'perl', $script;
        print STDERR "kavrelrun: cannot start $^X: $!\n";
        exit 70;
    };
    $plan{start_again} = sub {
        exit 0 unless @command_line;
        fcntl($control, 2, 0);  # F_SETFD: the control channel stays open in the new program
        %ENV = map { /\A([^=]+)=(.*)\z/s ? ($1, $2) : () } @environment_at_start;
        exec { $^X } @command_line;
        exit 0;
    };
    unshift @INC, $hook;
    my $main_program = "do \"$plan{key}\"; \$main::{'$glob_for_after'} and &{delete \$main::{'$glob_for_after'}};"
                     . " die \$\@ if \$\@;\n";
    pipe(my $program, my $program_end) or return undef;
    syswrite($program_end, $main_program);
    close $program_end;
    syscall($sys_dup3, fileno($program), $script_fd, $o_cloexec) >= 0 or return undef;
    close $program;
    return \%plan;
};
$plan_compile_ahead->();
COMPILE_AHEAD
if ($compile_ahead) {
    my %names_before = map { $_ => 1 } keys %main::;
    $ahead = eval "#line $compile_ahead_line \"warm_program.pl\"\n$compile_ahead_program";
    warn "kavrelrun: compile-ahead: $@" if $@;
    # What compiling it made (such as $|) goes with the rest of this program's names.
    push @names_of_this_program, grep { !$names_before{$_} && !/\Akavrelrun: / } keys %main::;
}
undef $compile_ahead_program;
unless ($ahead) {
    $serve->();
    # Only the request's child comes here. The BEGIN that carries this program has run; perl makes
    # the name again for a script's own.
    delete $main::{$_} for @names_of_this_program, 'BEGIN';
}
