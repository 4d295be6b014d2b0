#!/usr/bin/perl
# What gitweb's project list costs besides Perl: the git commands it runs for each request,
# run here the way gitweb runs them (through the shell for the version, through a pipe for the
# rest), COUNT times; prints the wall and CPU time (its own and its children's) of one set.
#
#     perl bench/gitweb_floor.pl REPOSITORY.git [COUNT]
use strict;
use warnings;
use Time::HiRes ();

my ($repository, $count) = @ARGV;
die "usage: $0 REPOSITORY.git [COUNT]\n" unless defined $repository && -d $repository;
$count ||= 300;
my $git = '/usr/bin/git';
my ($wall, @cpu) = (Time::HiRes::time(), times);
for (1 .. $count) {
    my $version = qx("$git" --version);
    for my $command (['for-each-ref', '--format=%(committer)', '--sort=-committerdate', '--count=1', 'refs/heads'],
                     ['config', '-z', '-l']) {
        open(my $fd, '-|', $git, "--git-dir=$repository", @$command) or die "$0: $git: $!\n";
        my @lines = <$fd>;
        close $fd;
    }
}
my $elapsed = Time::HiRes::time() - $wall;
my @after = times;
my $cpu = 0;
$cpu += $after[$_] - $cpu[$_] for 0 .. 3;
printf "gitweb's git commands (sh -c git --version, git for-each-ref, git config): %.3f ms wall, %.3f ms CPU a request (%d)\n",
    1000 * $elapsed / $count, 1000 * $cpu / $count, $count;
