# The address under which the web server runs Kavrel. The server starts kavrelrun for this
# name in this folder; kavrelrun runs KavrelB.pl, which runs main.pl. This file itself is
# never run.
