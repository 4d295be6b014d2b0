"""What the Python tests share: the command line every test takes (command_line), files written and
read back whole (file_snapshot), the installation kavrel-install makes worked out from its rules
(expected_installation), kavrel-install run natively or under Wine with a scratch installation to
run it on (kavrel_install), the sample product's pages read back (sample_site), KavrelSetup's
Wine prefix (wine_prefix), the Windows packages' fixtures (msi_package, setup_exe_package), and a
FastCGI client (fastcgi_client). CMake puts the folder above this one, and demo/ for the servers
the demo starts too, on every Python test's PYTHONPATH; by hand:

    PYTHONPATH=tests:demo python3 tests/host/site_test.py --bin build/native/bin --source .
"""
