from lumetra_cli.cli import main

main()
